#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace deze::host
{
/** A transport that plays at a fixed tempo from `samplePosition`; the rendering thread
    advances it after each block. */
class FakePlayHead : public juce::AudioPlayHead
{
public:
    double sampleRate = 44100.0;
    double bpm = 120.0;
    juce::int64 samplePosition = 0;
    bool playing = true;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature{4, 4});
        info.setTimeInSamples (samplePosition);
        info.setTimeInSeconds (static_cast<double> (samplePosition) / sampleRate);
        info.setPpqPosition (static_cast<double> (samplePosition) / sampleRate * bpm / 60.0);
        info.setIsPlaying (playing);
        return info;
    }
};

/** Loads a VST3 bundle by path through JUCE's own VST3 hosting. Needs a message manager
    (JUCE's initialiser) on the calling thread; no display. Returns null and fills `error`
    when the bundle cannot be loaded.
*/
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize,
                                                       juce::String& error);

/** Enables every bus and prepares the instance. */
void preparePlugin (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize);

/** Buses, parameters (id, name, default, value texts at a few points) as text. */
juce::String describePlugin (juce::AudioPluginInstance& plugin);

/** Renders `blocks` blocks into a buffer of all output channels. `midi` events are placed
    by absolute sample position (counted from `startSample`). A fake transport plays at 120
    BPM from `startSample`: 0 starts it, a later position continues an earlier render.
    `beforeBlock`, when given, runs before each block with its index (as host automation
    would, on the rendering thread).
*/
juce::AudioBuffer<float> renderBlocks (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize, int blocks,
                                       const juce::MidiBuffer& midi, juce::int64 startSample = 0,
                                       const std::function<void (int block)>& beforeBlock = {});

/** Writes the buffer (all channels) as a 24-bit WAV. */
bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);

/** The plug-in state as bytes. */
juce::MemoryBlock getState (juce::AudioPluginInstance& plugin);

/** The plug-in's own state (its component state), unwrapped from the host's format. */
juce::MemoryBlock getComponentState (juce::AudioPluginInstance& plugin);

/** Hands the plug-in a state of its own format, as a host restoring a project does. */
void setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state);

/** Result of the strict checks of `validate`: one line per failure. */
struct ValidationReport
{
    juce::StringArray failures;
    juce::StringArray notes;
    bool passed() const { return failures.isEmpty(); }
};

/** Which checks of `validate` run. */
struct ValidationOptions
{
    /** The state round trip and the state saved and restored while the audio runs; a
        plug-in whose state is not built yet turns them off. */
    bool stateChecks = true;

    /** Ids of parameters whose value the plug-in does not save by design: the state round
        trip does not compare them. */
    juce::StringArray stateExempt;
};

/** The checks a strict plug-in validator makes (rates, block sizes, MIDI, output sanity,
    state round trips, parameter metadata, threads, allocation in processBlock, editor).
*/
ValidationReport validatePlugin (const juce::File& bundle, const ValidationOptions& options = {});
} // namespace deze::host
