// The OS, address and HTTP natives of the "Deze Zevir" page through the real editor: folders,
// files and addresses handed to a recording "xdg-open" first on PATH (its arguments as it
// received them), and real requests to an echo server on 127.0.0.1 read off the wire.

#include "ambience/editor/ZevirSystemNatives.h"
#include "ambience/editor/ZevirWavFetch.h"
#include "tests/ambience/editor/ZevirLoadingTestSupport.h"
#include "tests/common/RecordingDesktopOpener.h"
#include "tests/suite/editor/RawHttpEchoServer.h"

using namespace deze::test;

namespace
{
// Lists the names in the order the object holds them, so a comparison also fixes their order. A
// reply that is not an object gives an empty list, and the comparison fails instead of the test
// crashing.
juce::StringArray keysOf (const juce::var& reply)
{
    juce::StringArray keys;
    if (auto* o = reply.getDynamicObject())
        for (const auto& property : o->getProperties())
            keys.add (property.name.toString());
    return keys;
}

using ZevirSystemNativesTest = ZevirLoadingTest;
} // namespace

// Each call answers true whether or not something was opened, so the opener's record is the real
// check: 15 calls are made and 8 starts are expected.
TEST_F (ZevirSystemNativesTest, FoldersSoundsAndAddressesReachTheOpenerAsOneArgumentEach)
{
    RecordingDesktopOpener opener;
    // The folder has to be gone before the first call, or the check that the call creates it would
    // prove nothing.
    samples.deleteRecursively();
    EXPECT_EQ (call ("openFolderInOs", {}, 100), juce::var (true));
    EXPECT_TRUE (samples.isDirectory()) << "the samples folder is created to be opened";

    // A space, a semicolon, $( ) and backticks would split or expand the path if it went through a
    // shell. The entries that begin with "1|" show it arriving whole, as one argument.
    const auto odd = samples.getChildFile ("Sub dir;echo $(id) `id`");
    const auto wav = odd.getChildFile ("Rain_On_Tin_Roof.wav");
    ASSERT_TRUE (odd.createDirectory());
    ASSERT_TRUE (wav.replaceWithText ("RIFF"));

    // Seven rows have no entry in the expected list: the missing WAV and the relative folder given
    // to openFolderInOs, and each address that is not the https one, the empty and the absent
    // address included.
    const std::pair<const char*, juce::Array<juce::var>> calls[] = {
        {"openFolderInOs", {""}},
        {"openFolderInOs", {wav.getFullPathName()}},
        {"openFolderInOs", {samples.getChildFile ("missing.wav").getFullPathName()}},
        {"openFolderInOs", {"relative/folder"}},
        {"revealSoundInExplorer", {object ({{"localWavPath", wav.getFullPathName()}, {"title", "x"}})}},
        {"revealSoundInExplorer", {wav.getFullPathName()}},
        {"revealSoundInExplorer", {object ({{"title", "Rain On Tin Roof"}})}}, // not in the samples folder itself
        {"revealSoundInExplorer", {}},
        {"openExternalUrl", {"https://127.0.0.1/packs?a=1&b=$(x)"}},
        {"openExternalUrl", {"ftp://x"}},
        {"openExternalUrl", {wav.getFullPathName()}},
        {"openExternalUrl", {"file://" + wav.getFullPathName()}},
        {"openExternalUrl", {""}},
        {"openExternalUrl", {}},
    };
    for (const auto& [name, args] : calls)
        EXPECT_EQ (call (name, args, 100), juce::var (true)) << name;

    // Repeats count: the samples folder is expected four times, the odd folder three times and the
    // https address once.
    juce::StringArray expected{"1|" + samples.getFullPathName(), // no argument
                               "1|" + samples.getFullPathName(), // ""
                               "1|" + odd.getFullPathName(),     // a WAV: its folder
                               "1|" + odd.getFullPathName(),     // revealed by its path
                               "1|" + odd.getFullPathName(),     // revealed by a bare path
                               "1|" + samples.getFullPathName(), // no such file: the samples folder
                               "1|" + samples.getFullPathName(), // nothing given: the samples folder
                               "1|https://127.0.0.1/packs?a=1&b=$(x)"};
    // The comparison depends on order, so the list is sorted, case-sensitively, instead of being
    // kept in call order.
    expected.sort (false);
    EXPECT_EQ (opener.startsOnceThere (expected.size()), expected);
}

// Calls the lookup directly, without an opener. An existing absolute file wins, then the file
// named after the title; the id is tried only when the title leaves no usable name, and the
// samples folder is the last resort.
TEST_F (ZevirSystemNativesTest, ASoundIsFoundByItsTitleOrItsIdInTheSamplesFolder)
{
    const auto rain = samples.getChildFile ("Rain_On_Tin_Roof.wav");
    const auto byId = samples.getChildFile ("Veri_Razoz_42.wav");
    // This one lies outside the samples folder, so only its full path can lead to it, never a
    // title or an id.
    const auto elsewhere = served.getChildFile ("Elsewhere.wav");
    for (const auto& f : {rain, byId, elsewhere})
        ASSERT_TRUE (f.replaceWithText ("RIFF"));

    struct Case
    {
        juce::String localWavPath, title, id;
        juce::File shown;
    };
    const Case cases[] = {
        {"", "Rain On Tin Roof", "", rain},
        {"", "Rain On Tin Roof", "42", rain},
        {"", "", "42", byId},
        {"", "???", "42", byId},
        {"", "???", "", samples},       // no name at all: the folder
        {"", "Thunder", "42", samples}, // the title's name only
        {elsewhere.getFullPathName(), "Rain On Tin Roof", "", elsewhere},
        {served.getChildFile ("gone.wav").getFullPathName(), "Rain On Tin Roof", "", rain},
        {served.getFullPathName(), "", "", samples}, // a folder is no sound
        {"Rain_On_Tin_Roof.wav", "", "", samples},   // relative
    };
    for (const auto& c : cases)
        EXPECT_EQ (deze::ambience::soundFileToReveal (samples, c.localWavPath, c.title, c.id), c.shown)
            << c.localWavPath << " | " << c.title << " | " << c.id;

    // The page's id may come as a number: a whole one reads as its digits.
    EXPECT_EQ (deze::ambience::pageSoundIdText (42.0), "42");
    EXPECT_EQ (deze::ambience::pageSoundIdText (42), "42");
    // A fraction is kept, so 4.5 cannot be taken for the sound with id 4.
    EXPECT_EQ (deze::ambience::pageSoundIdText (4.5), "4.5");
    EXPECT_EQ (deze::ambience::pageSoundIdText ("a7"), "a7");
    for (const auto& f : {rain, byId, elsewhere})
        f.deleteFile();
}

TEST_F (ZevirSystemNativesTest, HttpRequestsReachTheServerAsThePageGaveThem)
{
    RawHttpEchoServer server;
    ASSERT_GT (server.port(), 0);
    // Real round trips get 20000 as the last argument; the calls further down that are answered
    // without a request get 100.
    const auto request = [this] (const juce::var& r) { return call ("nativeHttpRequest", {r}, 20000); };

    // The method is given in lower case and must reach the server as POST, with the query string
    // and body unchanged.
    auto reply = request (object ({{"url", server.url ("/echo?a=1")}, {"method", "post"}, {"body", "{\"a\":1}"}}));
    EXPECT_EQ (keysOf (reply), juce::StringArray ({"ok", "status", "body", "json"}));
    EXPECT_EQ (reply["ok"], juce::var (true));
    EXPECT_EQ ((int) reply["status"], 200);
    EXPECT_EQ (reply["json"]["method"].toString(), "POST");
    EXPECT_EQ (reply["json"]["target"].toString(), "/echo?a=1");
    EXPECT_EQ (reply["json"]["body"].toString(), "{\"a\":1}");

    // A body given with PUT is not sent: the server sees an empty one. The number 5 in the headers
    // goes out as the text "5".
    reply = request (object ({{"url", server.url ("/put")},
                              {"method", "PUT"},
                              {"body", "x"},
                              {"headers", object ({{"X-Client", "page"}, {"X-Trace", 5}})}}));
    EXPECT_EQ (reply["json"]["method"].toString(), "PUT");
    EXPECT_EQ (reply["json"]["body"].toString(), "");
    const auto sent = server.requests().back();
    // All values of the header are compared, so a header sent twice would fail here too.
    EXPECT_EQ (sent.headerValues ("X-Client"), std::vector<std::string> ({"page"}));
    EXPECT_EQ (sent.headerValues ("X-Trace"), std::vector<std::string> ({"5"}));
    EXPECT_TRUE (sent.headerValues ("Content-Length").empty() ||
                 sent.headerValues ("Content-Length") == std::vector<std::string> ({"0"}));

    // Without a method or headers the request still works. The body "OK" is not JSON, so the json
    // key stays but holds null.
    reply = request (object ({{"url", server.url ("/text-ok")}}));
    EXPECT_EQ (juce::JSON::toString (reply, true), "{\"ok\": true, \"status\": 200, \"body\": \"OK\", \"json\": null}");
    reply = request (object ({{"url", server.url ("/no-content")}}));
    EXPECT_EQ (reply["ok"], juce::var (true));
    EXPECT_EQ ((int) reply["status"], 204);
    // An error status is still a response: ok is false, but the status and the body are passed on,
    // unlike the failures below.
    reply = request (object ({{"url", server.url ("/not-found")}}));
    EXPECT_EQ (reply["ok"], juce::var (false));
    EXPECT_EQ ((int) reply["status"], 404);
    EXPECT_TRUE (reply["body"].toString().contains ("Not here"));

    // Nobody listening, a file address, a redirect to one: no response.
    int closedPort = 0;
    {
        // The port number is read while this server lives; the end of the block destroys it, which
        // leaves a port where nobody listens.
        RawHttpEchoServer gone;
        closedPort = gone.port();
    }
    for (const auto& url : {"http://127.0.0.1:" + juce::String (closedPort) + "/x",
                            juce::String ("file:///etc/hostname"), server.url ("/to-file")})
    {
        reply = request (object ({{"url", url}}));
        EXPECT_EQ (reply["ok"], juce::var (false)) << url;
        EXPECT_EQ (reply["error"].toString(), "Network request failed") << url;
    }
    // A failed request has status 0 and an error text, and carries neither body nor json.
    EXPECT_EQ (
        juce::JSON::toString (request (object ({{"url", "http://127.0.0.1:" + juce::String (closedPort)}})), true),
        "{\"ok\": false, \"status\": 0, \"error\": \"Network request failed\"}");

    // Answered at once: no object, or a header that would start a line of its own.
    EXPECT_TRUE (call ("nativeHttpRequest", {server.url ("/x")}, 100).isVoid());
    EXPECT_TRUE (call ("nativeHttpRequest", {}, 100).isVoid());
    const auto count = server.requests().size();
    reply = call ("nativeHttpRequest",
                  {object ({{"url", server.url ("/x")}, {"headers", object ({{"X-A", "1\r\nX-B: 2"}})}})}, 100);
    EXPECT_EQ (reply["ok"], juce::var (false));
    // Gives a request sent by mistake time to arrive; comparing the counts at once could pass too
    // early.
    pump (100);
    EXPECT_EQ (server.requests().size(), count) << "a refused request is never sent";
}
