#pragma once

#include "loops/library/LibraryNatives.h"
#include "platform/bridge/NativeDispatcher.h"
#include "tests/platform/BridgeTestUtil.h"
#include "tests/suite/catalog/CatalogTestUtil.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

namespace deze::test
{
/** A "Deze Loops" state over a sandboxed home with a generated catalog (`install`), and the
    library's native functions called as the page calls them.
*/
struct LibraryFixture : CatalogStateFixture
{
    platform::WorkerGroup workers;
    juce::Component editor;

    ~LibraryFixture() { workers.stopAndWait(); }

    juce::File uiFolder() const { return home.home().getChildFile ("ui"); }

    loops::LibraryContext context() { return {*state, workers, editor, uiFolder()}; }

    /** Calls a library native through the registry, waits for its one reply and returns
        it as the page receives it (written as JSON text and read back).
    */
    juce::var call (const juce::String& name, const juce::Array<juce::var>& args)
    {
        platform::NativeDispatcher dispatcher (loops::withLibraryNativeFunctions ({}, context()));
        juce::var reply;
        bool answered = false;
        dispatcher.call (name, args,
                         [&] (const juce::var& r)
                         {
                             reply = r;
                             answered = true;
                         });
        EXPECT_TRUE (pumpUntil ([&] { return answered; }, std::chrono::seconds (30))) << name;
        return juce::JSON::parse (juce::JSON::toString (reply, true));
    }

    juce::var search (const juce::var& request) { return call ("searchCatalog", juce::Array<juce::var>{request}); }
};

/** A request object from JSON text. */
inline juce::var json (const juce::String& text)
{
    juce::var value;
    EXPECT_TRUE (juce::JSON::parse (text, value).wasOk()) << text;
    return value;
}

/** The ids of a reply's "sounds", in order. */
inline std::vector<int> soundIds (const juce::var& reply)
{
    std::vector<int> ids;
    if (auto* sounds = reply["sounds"].getArray())
        for (const auto& s : *sounds)
            ids.push_back (static_cast<int> (s["id"]));
    return ids;
}

} // namespace deze::test
