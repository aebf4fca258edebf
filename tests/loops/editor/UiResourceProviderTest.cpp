// The page's files as the resource provider answers them: path mapping, refusals, MIME
// types, the cache against file changes, and the built-in page for a folder without a page.
#include "loops/editor/LoopsPageProfile.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace deze;
using namespace deze::loops;

namespace
{
class UiResources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui = home.home().getChildFile ("bundle/Contents/Resources/ui");
        write ("index.html", "<html>page</html>");
        write ("js/app.js", "console.log('app');");
        write ("assets/a.png", "PNG bytes");
        write ("APP.JS", "upper");
        write ("b.js", "b");
        write ("notes..txt", "notes");
        write ("fonts/f.woff2", "font");
        write ("C:/Windows/win.ini", "not a drive letter here");
        home.home().getChildFile ("bundle/secret.txt").replaceWithText ("secret");
        home.home().getChildFile ("x").replaceWithText ("home file");
        ASSERT_EQ (::symlink (home.home().getChildFile ("bundle/secret.txt").getFullPathName().toRawUTF8(),
                              ui.getChildFile ("out.txt").getFullPathName().toRawUTF8()),
                   0);
        ASSERT_EQ (::symlink ("js/app.js", ui.getChildFile ("in.js").getFullPathName().toRawUTF8()), 0);
    }

    void write (const char* relative, const char* content)
    {
        const auto file = ui.getChildFile (relative);
        ASSERT_TRUE (file.create());
        ASSERT_TRUE (file.replaceWithText (content));
    }

    std::optional<deze::platform::Resource> get (const juce::String& request)
    {
        return provideUiResource (loopsUiResourceRules(), cache, ui, request);
    }

    // Modification times to the millisecond (JUCE's setter keeps whole seconds only).
    static void setModifiedMs (const juce::File& file, juce::int64 ms)
    {
        const timespec times[2] = {{ms / 1000, (long) (ms % 1000) * 1000000},
                                   {ms / 1000, (long) (ms % 1000) * 1000000}};
        ASSERT_EQ (::utimensat (AT_FDCWD, file.getFullPathName().toRawUTF8(), times, 0), 0);
    }

    static juce::String text (const deze::platform::Resource& r)
    {
        return juce::String::fromUTF8 (reinterpret_cast<const char*> (r.data.data()), (int) r.data.size());
    }

    deze::test::TempHome home;
    juce::File ui;
    UiResourceCache cache;
};
} // namespace

TEST_F (UiResources, RequestsMapToFilesInsideTheFolderAndNothingElse)
{
    struct Case
    {
        const char* request;
        const char* content; // nullptr: no resource
        const char* mimeType;
    };
    const char* html = "text/html; charset=utf-8";
    const char* js = "application/javascript; charset=utf-8";
    const Case cases[] = {
        {"/", "<html>page</html>", html},
        {"", "<html>page</html>", html},
        {"/index.html?v=2.2.3_1700000000000", "<html>page</html>", html},
        {"https://juce.backend/index.html?v=1", "<html>page</html>", html},
        {"JUCE://juce.backend", "<html>page</html>", html},
        {"//\\index.html", "<html>page</html>", html},
        {"/js/app.js#x", "console.log('app');", js},
        {"/js/app.js?a=1#b?c", "console.log('app');", js},
        {"\\assets\\a.png", "PNG bytes", "image/png"},
        {"/APP.JS", "upper", js},
        {"/fonts/f.woff2", "font", "font/woff2"},
        {"/in.js", "console.log('app');", js}, // a link that stays inside
        {"/../secret.txt", nullptr, nullptr},
        {"/a/../b.js", nullptr, nullptr},
        {"/notes..txt", nullptr, nullptr},
        {"/out.txt", nullptr, nullptr}, // a link that leads outside
        {"/~/x", nullptr, nullptr},     // the home folder, not a child named "~"
        {"/C:/Windows/win.ini", "not a drive letter here", "application/octet-stream"},
        {"/missing.js", nullptr, nullptr},
        {"/js", nullptr, nullptr},
        {"/js/", nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.request);
        const auto answer = get (c.request);
        if (c.content == nullptr)
        {
            EXPECT_FALSE (answer.has_value());
            continue;
        }
        ASSERT_TRUE (answer.has_value());
        EXPECT_EQ (text (*answer), c.content);
        EXPECT_EQ (answer->mimeType, c.mimeType);
    }
}

TEST_F (UiResources, MimeTypesByExtensionIgnoringCase)
{
    const std::pair<const char*, const char*> table[] = {
        {".html", "text/html; charset=utf-8"},
        {".CSS", "text/css; charset=utf-8"},
        {".Js", "application/javascript; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".jpg", "image/jpeg"},
        {".JPEG", "image/jpeg"},
        {".wav", "audio/wav"},
        {".mp3", "audio/mpeg"},
        {".txt", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& [extension, type] : table)
        EXPECT_EQ (mimeTypeForFile (loopsUiResourceRules(), extension), type) << extension;
}

TEST_F (UiResources, AFileIsReadAgainWhenItsTimeOrSizeChanges)
{
    const auto file = ui.getChildFile ("js/app.js");
    const juce::int64 stampMs = 1767268800123; // 2026-01-01 12:00:00.123 UTC
    setModifiedMs (file, stampMs);
    EXPECT_EQ (text (*get ("/js/app.js")), "console.log('app');");

    // Same size, same millisecond: the cached bytes are served, not the disk's.
    ASSERT_TRUE (file.replaceWithText ("console.log('APP');"));
    setModifiedMs (file, stampMs);
    EXPECT_EQ (text (*get ("/js/app.js")), "console.log('app');");

    // A time one millisecond later with the same size, then a new size: read again each time.
    setModifiedMs (file, stampMs + 1);
    EXPECT_EQ (text (*get ("/js/app.js")), "console.log('APP');");
    ASSERT_TRUE (file.replaceWithText ("console.log('a longer app');"));
    setModifiedMs (file, stampMs + 1);
    EXPECT_EQ (text (*get ("/js/app.js")), "console.log('a longer app');");

    // A file that goes answers nothing although its entry stays.
    ASSERT_TRUE (file.deleteFile());
    EXPECT_FALSE (get ("/js/app.js").has_value());
}

TEST_F (UiResources, AFolderWithoutAPageShowsTheBuiltInPageNamingItEscaped)
{
    const auto broken = home.home().getChildFile ("ui <b>&'x\"");
    ASSERT_TRUE (broken.getChildFile ("style.css").create());
    ASSERT_TRUE (broken.getChildFile ("other.html").create());

    for (const char* request : {"/", "", "/index.html", "/index.html?v=2.2.3_1", "juce://juce.backend/index.html"})
    {
        SCOPED_TRACE (request);
        const auto page = provideUiResource (loopsUiResourceRules(), cache, broken, request);
        ASSERT_TRUE (page.has_value());
        EXPECT_EQ (page->mimeType, "text/html; charset=utf-8");
        const auto html = text (*page);
        EXPECT_TRUE (html.startsWith ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>Deze Loops Error"));
        EXPECT_TRUE (html.contains ("<h2>Deze Loops UI Resources Missing</h2>"));
        EXPECT_TRUE (html.contains ("<div class='code'>" + home.home().getFullPathName() +
                                    "/ui &lt;b&gt;&amp;&#39;x&quot;</div>"));
        EXPECT_FALSE (html.contains ("<b>"));
    }

    // Without its page the folder serves nothing else either, and only "/" and "index.html"
    // spelt so bring the built-in page.
    EXPECT_FALSE (provideUiResource (loopsUiResourceRules(), cache, broken, "/style.css").has_value());
    EXPECT_FALSE (provideUiResource (loopsUiResourceRules(), cache, broken, "/other.html").has_value());
    EXPECT_FALSE (provideUiResource (loopsUiResourceRules(), cache, broken, "/INDEX.HTML").has_value());

    // An "index.html" that is a folder is no page.
    ASSERT_TRUE (broken.getChildFile ("index.html").createDirectory());
    EXPECT_TRUE (text (*provideUiResource (loopsUiResourceRules(), cache, broken, "/")).contains ("Resources Missing"));

    // No folder at all (an unknown module in a build without a developer folder).
    const auto none = provideUiResource (loopsUiResourceRules(), cache, juce::File(), "/");
    ASSERT_TRUE (none.has_value());
    EXPECT_TRUE (text (*none).contains ("<div class='code'></div>"));
    EXPECT_FALSE (provideUiResource (loopsUiResourceRules(), cache, juce::File(), "/etc/hostname").has_value());
}

TEST_F (UiResources, NonRegularFilesAreRefusedAndUnchangedFilesComeFromTheCache)
{
    // A FIFO in the folder is no file: the message thread never waits on it.
    ASSERT_EQ (::mkfifo (ui.getChildFile ("pipe.js").getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (get ("/pipe.js").has_value());

    // Repeated loads copy from the cache, one entry per file.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (get ("/").has_value());
    const std::lock_guard<std::mutex> lock (cache.mutex);
    EXPECT_EQ (cache.entries.size(), 1u);
}
