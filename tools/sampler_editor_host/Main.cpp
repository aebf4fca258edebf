// The "Deze Sampler" editor in a window of its own, for browser tests: opens the processor's
// editor on the current X display, prints the page bridge's root address on one line of
// standard output ("root <address>") and runs until its standard input closes.
//
//   sampler_editor_host          (HOME as the test sets it; the page from the checkout in
//                                 development builds)
//   sampler_editor_host --state FILE   restores a saved plug-in state first (a host reopening
//                                      a project)
//   sampler_editor_host --transport    also renders, with the host's transport rolling at
//                                      120 BPM from the first block (a host already playing)
//   sampler_editor_host --help
//
// Commands on standard input, each answered on one line:
//   save FILE     writes the plug-in's state to FILE                        -> "saved <bytes>"
//   render FILE   stops the stand-in audio thread, prepares the processor again (48 kHz,
//                 512-sample blocks, 120 BPM) and renders 94 blocks with middle C held for
//                 the first half, as "testhost render --note 60 --blocks 94" does, into FILE
//                 (32-bit float WAV)                                         -> "rendered <samples>"
//   forget-sounds empties the plug-in's memory of fetched sounds, as a fresh start of the
//                 host would: a sound is then read from its local file or fetched again -> "ok"

#include "sampler/editor/DezeSamplerAudioProcessorEditor.h"
#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "suite/net/SoundFetch.h"
#include "tools/editor_host/EditorHostKit.h"
#include "tools/editor_host/NonFatalXErrors.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// Middle C for the first half of 94 blocks of 512 at 48 kHz and 120 BPM, from a processor
// prepared afresh, written as a 32-bit float WAV; the number of samples, or 0.
int renderMiddleC (DezeSamplerAudioProcessor& processor, const juce::File& out)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512, blockCount = 94;
    processor.prepareToPlay (rate, block);
    processor.hostBpm = 120.0;
    juce::AudioBuffer<float> audio (2, block * blockCount);
    juce::AudioBuffer<float> buffer (2, block);
    for (int b = 0; b < blockCount; ++b)
    {
        juce::MidiBuffer midi;
        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 0);
        if (b == blockCount / 2)
            midi.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
        buffer.clear();
        processor.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            audio.copyFrom (c, b * block, buffer, c, 0, block);
    }
    out.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (out), rate, 2, 32, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples())
               ? audio.getNumSamples()
               : 0;
}

// The host's transport for --transport: rolling at 120 BPM from sample 0, moved on by the
// stand-in audio thread after each block (the only thread that reads it).
class RollingPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        info.setTimeInSamples (samples);
        info.setPpqPosition ((double) samples / 48000.0 * 2.0);
        return info;
    }
    void advance (int frames) { samples += frames; }

private:
    juce::int64 samples = 0;
};
} // namespace

namespace host = deze::editorhost;
using Editor = DezeSamplerAudioProcessorEditor;

int main (int argc, char** argv)
{
    bool play = false, transport = false;
    const auto switches = host::readSwitches (
        argc, argv, "sampler_editor_host",
        "usage: sampler_editor_host [--play] [--transport] [--state FILE]\n"
        "Opens the Deze Sampler editor on $DISPLAY, prints \"root <address>\" and runs until\n"
        "standard input closes. --play renders audio blocks as a host would (the output is\n"
        "dropped), so notes from the page sound and the page sees its voices; --transport does so\n"
        "with the host's transport rolling at 120 BPM. The page comes from\n"
        "$DEZE_TEST_SAMPLER_PAGE_FOLDER and its kit from $DEZE_TEST_KIT_FOLDER when they are set.\n",
        [&] (int& i)
        {
            if (std::strcmp (argv[i], "--transport") == 0)
                transport = true;
            else if (std::strcmp (argv[i], "--play") != 0)
                return false;
            play = true;
            return true;
        });
    if (switches.exitCode >= 0)
        return switches.exitCode;
    host::namePageFolders ("DEZE_TEST_SAMPLER_PAGE_FOLDER");
    host::keepXErrorsNonFatal();

    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<DezeSamplerAudioProcessor>();
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    if (!host::restoreState (*processor, switches.statePath, "sampler_editor_host"))
        return 1;

    // A stand-in for the host's audio thread: one 512-frame block about every 10 ms.
    std::atomic<bool> rendering{play};
    RollingPlayHead playHead;
    if (transport)
        processor->setPlayHead (&playHead);
    std::thread blocks (
        [&processor, &rendering, &playHead]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            while (rendering.load())
            {
                buffer.clear();
                midi.clear();
                processor->processBlock (buffer, midi);
                playHead.advance (buffer.getNumSamples());
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        });
    const auto stopBlocks = [&]
    {
        rendering = false;
        if (blocks.joinable())
            blocks.join();
    };

    auto editor = host::openEditor<Editor> (*processor);
    if (editor == nullptr)
    {
        std::fprintf (stderr, "sampler_editor_host: no editor\n");
        stopBlocks();
        return 1;
    }

    host::runCommandLoop (
        [&] (const juce::String& command) -> juce::String
        {
            const juce::File file (command.fromFirstOccurrenceOf (" ", false, false).trim());
            if (command.startsWith ("save "))
                return host::saveState (*processor, file);
            if (command.startsWith ("render "))
            {
                stopBlocks();
                const auto samples = renderMiddleC (*processor, file);
                return samples > 0 ? "rendered " + juce::String (samples) : juce::String ("failed");
            }
            if (command == "forget-sounds")
            {
                deze::SoundFileCache::forModule().clear();
                return "ok";
            }
            return "unknown command";
        });
    stopBlocks();

    host::closeEditor (*processor, editor);
    processor->releaseResources();
    return 0;
}
