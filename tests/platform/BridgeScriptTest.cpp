/*
 * Checks the bridge script by comparing strings alone: first where its tag lands in a page's HTML,
 * then what the generated script text contains.
 */
#include "platform/bridge/BridgeScript.h"

#include <gtest/gtest.h>

using namespace deze::platform;

TEST (BridgeScript, IsInjectedBeforeThePagesOwnScripts)
{
    const std::string tag = "<script src=\"/s/__bridge__/bridge.js\"></script>";
    struct Case
    {
        const char* what;
        std::string html;
        std::string expected;
    };
    // The tag goes right after the opening head tag, else after the html tag, else after the
    // doctype, else at the very front, so it precedes the page's first script in each case; even
    // empty input yields the tag.
    const std::vector<Case> cases{
        {"after head", "<!DOCTYPE html><html><head><script>a()</script></head></html>",
         "<!DOCTYPE html><html><head>" + tag + "<script>a()</script></head></html>"},
        {"head with attributes, any case", "<HTML><HEAD lang=\"en\"><title>x</title>",
         "<HTML><HEAD lang=\"en\">" + tag + "<title>x</title>"},
        {"a header element is not the head", "<html><body><header>h</header><script>a()</script>",
         "<html>" + tag + "<body><header>h</header><script>a()</script>"},
        {"doctype only", "<!doctype html><script>a()</script>", "<!doctype html>" + tag + "<script>a()</script>"},
        {"fragment", "<p>x</p>", tag + "<p>x</p>"},
        {"empty", "", tag},
    };

    for (const auto& c : cases)
        EXPECT_EQ (injectBridgeScript (c.html, "/s/__bridge__/bridge.js"), c.expected) << c.what;
}

TEST (BridgeScript, CarriesTheRootAndTheInitialisationDataAsJson)
{
    // The juce::var made below takes a counted reference to this object and frees it, so there is
    // no delete here.
    auto* init = new juce::DynamicObject();
    init->setProperty ("vendor", "Deze \"Audio\" </script>");
    const auto script = makeBridgeScript ("/abc/", juce::var (init));

    EXPECT_TRUE (script.contains ("var root = \"/abc/\";"));
    // Quotes inside the value come out escaped, while the closing script tag stays as written.
    EXPECT_TRUE (script.contains ("initialisationData: {\"vendor\": \"Deze \\\"Audio\\\" </script>\"}"));
    for (const auto* name : {"addEventListener", "removeEventListener", "emitEvent", "__juce__invoke",
                             "__juce__complete", "getNativeFunction"})
        EXPECT_TRUE (script.contains (name)) << name;
}
