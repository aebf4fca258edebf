// The files of the "Deze Zevir" page as its resource provider serves them: request paths with
// the provider's root, queries, fragments and either separator; what lies outside the UI
// folder; the MIME table; and the per-editor cache against files that change on disk.

#include "ambience/editor/ZevirPageFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace deze;

namespace
{
// Builds a small ui folder in a temporary directory, asks serveUiResource for paths in it under
// the page's own rules, and compares the bytes and MIME type that come back. The requests of one
// test share the fixture's cache, so a later one can meet what an earlier one stored. GoogleTest
// makes a new fixture for each test, so folder and cache start fresh and the tests can run in any
// order.
const juce::String R = "https://juce.backend/";

struct ZevirPageFiles : ::testing::Test
{
    void SetUp() override
    {
        // One level below the temporary folder, so that other.txt can lie beside ui, outside what
        // is served but reachable by "..".
        ui = holder.getFile().getChildFile ("ui");
        write ("index.html", "<!doctype html><title>Zevir</title>");
        write ("css/app.css", "body{}");
        write ("js/main.js", "let a = 1;");
        write ("IMAGES/LOGO.PNG", "png");
        write ("fonts/f.woff", "woff");
        write ("fonts/f.woff2", "woff2");
        // The folder name starts with two dots but is no step to a parent. The file exists, so a
        // refusal of it comes from the path check and not from a missing file.
        write ("a/..b/c.js", "dots in a name");
        holder.getFile().getChildFile ("other.txt").replaceWithText ("outside");
        ui.getChildFile ("images").createDirectory();
        // The link lies inside ui while its target lies outside, so a check of the request text
        // alone would let it through.
        ASSERT_EQ (::symlink (holder.getFile().getChildFile ("other.txt").getFullPathName().toRawUTF8(),
                              ui.getChildFile ("leak.txt").getFullPathName().toRawUTF8()),
                   0);
    }
    // The folder is not empty, so it must go recursively here, before holder's own destructor
    // tries to delete the path.
    void TearDown() override { holder.getFile().deleteRecursively(); }

    // A failed assertion returns from this helper alone; the caller runs on with the test marked
    // as failed.
    void write (const juce::String& path, const juce::String& text)
    {
        auto file = ui.getChildFile (path);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }

    std::optional<platform::Resource> get (const juce::String& request)
    {
        return serveUiResource (ambience::zevirUiResourceRules(), cache, ui, request);
    }

    // The length is passed along, so the bytes need no terminating zero.
    static juce::String text (const platform::Resource& r)
    {
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (r.data.data()), (int) r.data.size());
    }

    juce::TemporaryFile holder;
    juce::File ui;
    UiResourceCache cache;
};
} // namespace

TEST_F (ZevirPageFiles, RequestsMapToFilesOfTheFolderWithTheirTypes)
{
    // The bare root, with or without its last slash, gives index.html. The row with "/js\\main.js"
    // has a doubled slash and a backslash after the root and still reaches js/main.js.
    const struct
    {
        juce::String request, body, mime;
    } served[] = {
        {R + "index.html?v=2.2.3_1700000000000", "<!doctype html><title>Zevir</title>", "text/html"},
        {R, "<!doctype html><title>Zevir</title>", "text/html"},
        {R.dropLastCharacters (1), "<!doctype html><title>Zevir</title>", "text/html"},
        {R + "css/app.css#top", "body{}", "text/css"},
        {R + "/js\\main.js", "let a = 1;", "text/javascript"},
        {"index.html", "<!doctype html><title>Zevir</title>", "text/html"},
        {"/index.html", "<!doctype html><title>Zevir</title>", "text/html"},
        {R + "IMAGES/LOGO.PNG", "png", "image/png"},
        {R + "fonts/f.woff2", "woff2", "font/woff2"},
        {R + "fonts/f.woff", "woff", "application/octet-stream"},
    };
    for (const auto& s : served)
    {
        const auto r = get (s.request);
        // Stops the test on an empty result, since the next lines dereference it.
        ASSERT_TRUE (r.has_value()) << s.request;
        EXPECT_EQ (text (*r), s.body) << s.request;
        EXPECT_EQ (r->mimeType, s.mime) << s.request;
    }
}

TEST_F (ZevirPageFiles, NothingOutsideTheFolderAndNoFoldersAreServed)
{
    // other.txt, a/..b/c.js, images and leak.txt all exist on disk, so their refusals come from
    // the rules; nothing.js is simply absent. The upper-case root shows that the root is matched
    // by case, as the same page is served under the lower-case one.
    for (const auto& request : {R + "../other.txt", R + "a/..b/c.js", R + "/etc/hostname", R + "~/x", R + "images",
                                R + "leak.txt", juce::String ("HTTPS://JUCE.BACKEND/index.html"), R + "nothing.js"})
        EXPECT_FALSE (get (request).has_value()) << request;
}

TEST_F (ZevirPageFiles, TheMimeTableHasNoCharsetAndKnowsOnlyItsOwnExtensions)
{
    const auto rules = ambience::zevirUiResourceRules();
    const struct
    {
        const char* extension;
        const char* mime;
    } table[] = {{".html", "text/html"},
                 {".HTML", "text/html"},
                 {".css", "text/css"},
                 {".js", "text/javascript"},
                 {".json", "application/json"},
                 {".png", "image/png"},
                 {".svg", "image/svg+xml"},
                 {".webp", "image/webp"},
                 {".woff2", "font/woff2"},
                 {".htm", "application/octet-stream"},
                 {".jpg", "application/octet-stream"},
                 {".wav", "application/octet-stream"},
                 {"", "application/octet-stream"}};
    for (const auto& t : table)
        EXPECT_EQ (mimeTypeForFile (rules, t.extension), juce::String (t.mime)) << t.extension;
}

TEST_F (ZevirPageFiles, AChangedFileIsServedAnewAndAnUnreadableOneIsRefusedWithTheCacheKept)
{
    ASSERT_EQ (text (*get (R + "js/main.js")), "let a = 1;");

    // Another size and time: read again, not taken from the cache.
    write ("js/main.js", "let a = 22;");
    // Moves the time 5 seconds ahead, so it differs from the first write even where file times are
    // coarse. The text also grows from 10 to 11 bytes.
    ui.getChildFile ("js/main.js")
        .setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
    ASSERT_EQ (text (*get (R + "js/main.js")), "let a = 22;");

    // In its place a FIFO, which cannot be read as a file: refused, the cache untouched.
    size_t entries = 0;
    {
        // The block ends before the next request, so this thread does not hold the mutex while get
        // runs.
        const std::lock_guard<std::mutex> lock (cache.mutex);
        entries = cache.entries.size();
    }
    const auto path = ui.getChildFile ("js/main.js").getFullPathName();
    ASSERT_TRUE (ui.getChildFile ("js/main.js").deleteFile());
    // mkfifo fails on a path that exists, hence the delete before it.
    ASSERT_EQ (::mkfifo (path.toRawUTF8(), 0600), 0);
    // A plain blocking open of a FIFO waits for a writer, and none ever comes here, so the refusal
    // has to be reached without one.
    EXPECT_FALSE (get (R + "js/main.js").has_value());
    const std::lock_guard<std::mutex> lock (cache.mutex);
    EXPECT_EQ (cache.entries.size(), entries);
}

TEST_F (ZevirPageFiles, AFolderWithoutAPageAnswersNothing)
{
    ASSERT_TRUE (ui.getChildFile ("index.html").deleteFile());
    EXPECT_FALSE (get (R).has_value());
    // The style sheet is still on disk, yet without index.html it is refused too.
    EXPECT_FALSE (get (R + "css/app.css").has_value());
}
