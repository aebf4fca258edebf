#pragma once

#include "loops/engine/lane/EngineSnapshot.h"
#include "loops/library/SettingsNatives.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"

/** The processor as the page's settings functions see it: its loudness mode (read and set
    through the processor's own operation, so every lane's gain follows) and its instance
    seed. Message thread; the editor owns one beside its settings functions.
*/
class ProcessorSettingsTarget : public deze::loops::LoopPlayerSettingsTarget
{
public:
    explicit ProcessorSettingsTarget (DazoVozovaAudioProcessor& p)
        : processor (p)
    {
    }

    juce::String loudnessModeText() const override
    {
        return deze::loops::loudnessModeText (processor.loudnessMode.load());
    }

    void setLoudnessMode (const juce::String& mode) override { processor.setLoudnessMode (mode); }

    int instanceSeed() const override { return processor.instanceSeed; }

private:
    DazoVozovaAudioProcessor& processor;
};
