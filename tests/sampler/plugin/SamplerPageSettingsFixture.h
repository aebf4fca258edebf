#pragma once

// A processor with a listener on every host parameter that counts what the host hears:
// value notifications and gesture begins and ends per parameter id.

#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "tests/common/TempHome.h"

#include <gtest/gtest.h>

#include <map>

namespace deze::test
{
class HostNotificationCounter : private juce::AudioProcessorParameter::Listener
{
public:
    explicit HostNotificationCounter (juce::AudioProcessor& p)
        : processor (p)
    {
        for (auto* param : processor.getParameters())
            param->addListener (this);
    }
    ~HostNotificationCounter() override
    {
        for (auto* param : processor.getParameters())
            param->removeListener (this);
    }

    void clear()
    {
        values.clear();
        gestureBegins.clear();
        gestureEnds.clear();
    }
    int totalValues() const { return total (values); }
    int totalGestures() const { return total (gestureBegins) + total (gestureEnds); }

    std::map<juce::String, int> values, gestureBegins, gestureEnds;

private:
    static int total (const std::map<juce::String, int>& counts)
    {
        int n = 0;
        for (const auto& [id, count] : counts)
            n += count;
        return n;
    }
    juce::String idOf (int index) const
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[index]))
            return ranged->getParameterID();
        return {};
    }
    void parameterValueChanged (int index, float) override { ++values[idOf (index)]; }
    void parameterGestureChanged (int index, bool starting) override
    {
        ++(starting ? gestureBegins : gestureEnds)[idOf (index)];
    }

    juce::AudioProcessor& processor;
};

// Processors touch the module-wide suite state: keep it out of the real home folder.
struct SamplerSettingsTest : ::testing::Test
{
    static void SetUpTestSuite() { home = new TempHome(); }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    static inline TempHome* home = nullptr;

    DezeSamplerAudioProcessor processor;
    HostNotificationCounter host{processor};

    float value (const juce::String& id) { return processor.parameters.getRawParameterValue (id)->load(); }
    void setValue (const juce::String& id, float plain)
    {
        auto* p = processor.parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plain));
    }

    static juce::var parse (const char* json) { return juce::JSON::parse (json); }
};
} // namespace deze::test
