#pragma once

// A processor built directly, with a listener standing in for the host: it records every
// value change and gesture by parameter id, so tests see exactly which host parameters a
// setter moved.

#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "ambience/plugin/ZevirParameters.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace deze::test
{
/** What the host heard, per parameter id. Called on whichever thread sets a parameter. */
struct HostParameterLog : juce::AudioProcessorListener
{
    explicit HostParameterLog (juce::AudioProcessor& p)
        : processor (p)
    {
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++changes[idOf (index)];
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++begins[idOf (index)];
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        const std::lock_guard<std::mutex> lock (mutex);
        ++ends[idOf (index)];
    }

    /** The ids that changed, each with its count. */
    std::map<juce::String, int> changed() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return changes;
    }
    int totalChanges() const
    {
        int total = 0;
        for (const auto& [id, count] : changed())
            total += count;
        return total;
    }
    int beginsOf (const juce::String& id) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto it = begins.find (id);
        return it == begins.end() ? 0 : it->second;
    }
    int endsOf (const juce::String& id) const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        auto it = ends.find (id);
        return it == ends.end() ? 0 : it->second;
    }
    void clear()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        changes.clear();
        begins.clear();
        ends.clear();
    }

private:
    juce::String idOf (int index) const
    {
        if (auto* p = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]))
            return p->paramID;
        return "#" + juce::String (index);
    }

    juce::AudioProcessor& processor;
    mutable std::mutex mutex;
    std::map<juce::String, int> changes, begins, ends;
};

/** A fresh processor per test with the host log attached; the module-wide suite state of
    the processors lives in a temporary home folder. */
struct ZevirSettersTest : ::testing::Test
{
    static void SetUpTestSuite() { home = new TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }

    void SetUp() override
    {
        processor = std::make_unique<DezeZevirAudioProcessor>();
        host = std::make_unique<HostParameterLog> (*processor);
        processor->addListener (host.get());
    }
    void TearDown() override
    {
        processor->removeListener (host.get());
        host.reset();
        processor.reset();
    }

    deze::ambience::ZevirLayer& layer (int index) { return processor->layers[(size_t) index]; }

    /** The plain value of a host parameter. */
    float param (const juce::String& id) const { return processor->parameterTree.getRawParameterValue (id)->load(); }

    static juce::var json (const char* text)
    {
        auto value = juce::JSON::parse (juce::String (text));
        EXPECT_FALSE (value.isVoid()) << text;
        return value;
    }

    static TempHome* home;
    std::unique_ptr<DezeZevirAudioProcessor> processor;
    std::unique_ptr<HostParameterLog> host;
};
inline TempHome* ZevirSettersTest::home = nullptr;
} // namespace deze::test
