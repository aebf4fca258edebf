// The editor frame as another product's shell uses it: its own UI folder profile, the
// shells' MIME table with roots compared with case, and the push timer over a product rule.
#include "suite/editor/HostStatePusher.h"
#include "suite/editor/UiFolderSearch.h"
#include "suite/editor/UiResourceProvider.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

using namespace deze;

TEST (EditorFrameProfile, AShellsUiFolderSearchTriesOnlyWhatItsProfileNames)
{
    test::TempHome home;
    const auto root = home.home().getChildFile ("places");
    const auto module = root.getChildFile ("Deze Drums.vst3/Contents/x86_64-linux/Deze Drums.so");
    ASSERT_TRUE (module.create());

    UiFolderProfile profile;
    profile.allFoldersAroundModule = false;
    profile.triesMakerFolders = false;
    profile.installedBundles = {{true, "Deze Drums.vst3", true}};
    profile.developerFolderLast = false;

    UiFolderSearchPlaces places;
    places.overrideValue = root.getChildFile ("override").getFullPathName(); // no variable: ignored
    places.developerFolder = root.getChildFile ("checkout/drums/ui");
    places.moduleFile = module;
    places.userMakerFolder = root.getChildFile ("config/Deze Audio");
    places.machineMakerFolder = root.getChildFile ("opt/Deze Audio");
    places.systemVst3Folder = root.getChildFile ("usr/lib/vst3");
    places.userVst3Folder = root.getChildFile ("home/.vst3");

    const std::vector<std::pair<juce::File, juce::String>> expected{
        {places.developerFolder, "UI: Using live developer workspace UI: "},
        {root.getChildFile ("Deze Drums.vst3/Contents/Resources/ui"), "UI: Found in VST3 bundle: "},
        {root.getChildFile ("home/.vst3/Deze Drums.vst3/Contents/Resources/ui"),
         "UI: Found in system VST3 directory: "}};
    const auto candidates = uiFolderCandidates (profile, places);
    ASSERT_EQ (candidates.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (candidates[i].folder, expected[i].first) << i;
        EXPECT_EQ (candidates[i].message, expected[i].second) << i;
    }

    // The override variable and the compiled developer folder are the profile's own.
    profile.overrideVariable = "DEZE_FRAME_TEST_UI_DIR";
    profile.developerFolderPath = "relative/ui"; // never a candidate: not absolute
    ASSERT_EQ (::setenv ("DEZE_FRAME_TEST_UI_DIR", "/somewhere/ui", 1), 0);
    const auto system = UiFolderSearchPlaces::fromSystem (profile);
    ::unsetenv ("DEZE_FRAME_TEST_UI_DIR");
    EXPECT_EQ (system.overrideValue, "/somewhere/ui");
    EXPECT_EQ (system.developerFolder, juce::File());
    EXPECT_EQ (uiFolderCandidates (profile, system).front().message, "UI: Using DEZE_FRAME_TEST_UI_DIR override: ");
}

TEST (EditorFrameProfile, TheShellsTableHasNoCharsetsAndTheirRootsKeepTheirCase)
{
    const auto rules = UiResourceRules::shellDefaults();
    const std::pair<const char*, const char*> types[] = {{".html", "text/html"},
                                                         {".HTML", "text/html"},
                                                         {".css", "text/css"},
                                                         {".js", "text/javascript"},
                                                         {".json", "application/json"},
                                                         {".png", "image/png"},
                                                         {".svg", "image/svg+xml"},
                                                         {".webp", "image/webp"},
                                                         {".woff2", "font/woff2"},
                                                         {".woff", "application/octet-stream"},
                                                         {".jpg", "application/octet-stream"},
                                                         {".htm", "application/octet-stream"},
                                                         {".wav", "application/octet-stream"},
                                                         {"", "application/octet-stream"}};
    for (const auto& [extension, type] : types)
        EXPECT_EQ (mimeTypeForFile (rules, extension), type) << extension;

    test::TempHome home;
    const auto ui = home.home().getChildFile ("ui");
    ASSERT_TRUE (ui.getChildFile ("index.html").create());
    UiResourceCache cache;
    EXPECT_TRUE (serveUiResource (rules, cache, ui, "https://juce.backend/index.html").has_value());
    EXPECT_TRUE (serveUiResource (rules, cache, ui, "juce://juce.backend").has_value());
    EXPECT_FALSE (serveUiResource (rules, cache, ui, "HTTPS://JUCE.BACKEND/index.html").has_value());
    EXPECT_FALSE (serveUiResource (rules, cache, ui, "JUCE://JUCE.BACKEND").has_value());

    // No built-in page: a folder without "index.html" answers nothing at all.
    const auto empty = home.home().getChildFile ("empty");
    ASSERT_TRUE (empty.createDirectory());
    EXPECT_FALSE (provideUiResource (rules, cache, empty, "/").has_value());
}

TEST (EditorFrameProfile, ThePageKitComesFromTheKitFolderUnlessThePageHasItsOwn)
{
    test::TempHome home;
    const auto ui = home.home().getChildFile ("checkout/drums/ui");
    const auto kit = home.home().getChildFile ("checkout/suite/ui");
    ASSERT_TRUE (ui.getChildFile ("index.html").create());
    ASSERT_TRUE (kit.createDirectory());
    ASSERT_TRUE (kit.getChildFile ("bridge.js").replaceWithText ("shared"));
    ASSERT_TRUE (home.home().getChildFile ("checkout/suite/secret.txt").replaceWithText ("outside"));
    auto rules = UiResourceRules::shellDefaults();
    rules.kitFolder = kit;
    UiResourceCache cache;
    const auto text = [&] (const char* request)
    {
        const auto r = serveUiResource (rules, cache, ui, request);
        return r ? juce::String::fromUTF8 (reinterpret_cast<const char*> (r->data.data()), (int) r->data.size())
                 : juce::String ("<none>");
    };

    EXPECT_EQ (text ("/kit/bridge.js"), "shared");
    EXPECT_EQ (text ("https://juce.backend/kit\\bridge.js"), "shared");
    EXPECT_EQ (text ("/kit/../secret.txt"), "<none>");
    EXPECT_EQ (text ("/kit/"), "<none>");
    EXPECT_EQ (serveUiResource (rules, cache, ui, "/kit/bridge.js")->mimeType, "text/javascript");

    // An installed page carries its own copy, which wins; no kit folder: nothing.
    ASSERT_TRUE (ui.getChildFile ("kit").createDirectory());
    ASSERT_TRUE (ui.getChildFile ("kit/bridge.js").replaceWithText ("installed"));
    EXPECT_EQ (text ("/kit/bridge.js"), "installed");
    ASSERT_TRUE (ui.getChildFile ("kit").deleteRecursively());
    rules.kitFolder = juce::File();
    EXPECT_EQ (text ("/kit/bridge.js"), "<none>");
}

namespace
{
// A product's rule in miniature: a play flag decides full pushes, a level makes ticks.
struct ToySnapshot
{
    bool playing = false;
    float level = 0.0f;
};

struct ToyRule
{
    using Snapshot = ToySnapshot;
    using Record = bool;

    static Record record (const Snapshot& s) { return s.playing; }
    static bool fullPushDue (const Record& last, const Snapshot& s) { return last != s.playing; }
    static bool isActive (const Snapshot& s) { return s.level > 0.0f; }
    static juce::var fullPayload (const Snapshot& s, const juce::var&) { return s.playing; }
    static juce::var tickPayload (const Snapshot& s, const juce::var&) { return s.level; }
    static const juce::Identifier& fullEventId()
    {
        static const juce::Identifier id{"toyState"};
        return id;
    }
    static const juce::Identifier& tickEventId()
    {
        static const juce::Identifier id{"toyTick"};
        return id;
    }
};
} // namespace

TEST (EditorFrameProfile, ThePushTimerFollowsTheProductsRule)
{
    ToySnapshot engine;
    bool showing = true;
    juce::StringArray sent;
    HostStatePusher<ToyRule> pusher{{[] { return true; }, [&] { return showing; }, [] { return false; },
                                     [&] { return engine; }, [] { return juce::var(); },
                                     [&] (const juce::Identifier& id, const juce::var& payload)
                                     { sent.add (id.toString() + "=" + payload.toString()); }}};

    const auto tick = [&] { return pusher.timerTick(); };
    EXPECT_EQ (tick(), StatePush::nothing); // the value-initialised record matches a stopped engine
    engine.playing = true;
    EXPECT_EQ (tick(), StatePush::fullState);
    EXPECT_EQ (tick(), StatePush::nothing);
    engine.level = 0.5f;
    EXPECT_EQ (tick(), StatePush::realtimeTick);
    engine.level = 0.0f;
    EXPECT_EQ (tick(), StatePush::realtimeTick); // once more after the activity ends
    EXPECT_EQ (tick(), StatePush::nothing);
    showing = false;
    engine.playing = false;
    EXPECT_EQ (tick(), StatePush::skipped);
    showing = true;
    EXPECT_EQ (tick(), StatePush::fullState);
    EXPECT_EQ (sent.joinIntoString (" "), "toyState=1 toyTick=0.5 toyTick=0.0 toyState=0");
}
