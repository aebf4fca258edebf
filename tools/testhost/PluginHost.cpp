/*
 * Loads a plug-in, prepares it, and then describes it, renders it, moves its state in and out, or
 * validates it. Validation is the long path: it loads one instance and takes it through audio at
 * several rates, metadata, a state round trip, an allocation count, concurrent access and its
 * editor, adding to one report as it goes. The stages share that instance, its play head and one
 * seeded random generator, so their order matters: a later stage starts from the preparation and
 * values an earlier one left.
 */
#include "tools/testhost/PluginHost.h"

#include "tools/testhost/HostedEditor.h"

#include "tests/common/AllocationCounter.h"

#include <atomic>
#include <cmath>
#include <thread>

namespace deze::host
{
namespace
{
bool isBadSample (float x)
{
    // 1.17549435e-38 is the smallest normal float, so 1e-39 counts as bad while exact zero passes.
    // Subnormals are singled out because they can slow floating-point work badly.
    return !std::isfinite (x) || (x != 0.0f && std::abs (x) < 1.17549435e-38f);
}

// Returns a description of the first bad sample, searching channel by channel, or an empty string
// when there is none. `numSamples` must not exceed the buffer's length.
juce::String checkBuffer (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* data = buffer.getReadPointer (ch);
        for (int i = 0; i < numSamples; ++i)
            if (isBadSample (data[i]))
                return "channel " + juce::String (ch) + " sample " + juce::String (i) + " is " +
                       (std::isfinite (data[i]) ? "subnormal" : "not finite");
    }
    return {};
}

void fillNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
{
    // nextFloat lies in 0..1 with 1 excluded, so the noise runs from -1 up to full scale.
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (ch, i, random.nextFloat() * 2.0f - 1.0f);
}

} // namespace

// Returns null with `error` filled when the bundle holds no plug-in type. If it holds several, the
// first one found is created.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize,
                                                       juce::String& error)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "no VST3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }
    return format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
}

void preparePlugin (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize)
{
    // Resources are released first because this is also called on an instance that is already
    // prepared, and the bus layout has to be settled before prepareToPlay. Enabling the buses
    // brings in outputs that are off by default.
    plugin.releaseResources();
    plugin.enableAllBuses();
    plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin.prepareToPlay (sampleRate, blockSize);
}

juce::String describePlugin (juce::AudioPluginInstance& plugin)
{
    juce::String out;
    out << "name: " << plugin.getName() << "\n";
    out << "accepts MIDI: " << (plugin.acceptsMidi() ? "yes" : "no") << "\n";
    out << "tail: " << plugin.getTailLengthSeconds() << " s\n";
    out << "input buses: " << plugin.getBusCount (true) << "\n";
    for (int i = 0; i < plugin.getBusCount (true); ++i)
        if (auto* bus = plugin.getBus (true, i))
            out << "  in " << i << ": " << bus->getName() << " (" << bus->getNumberOfChannels() << " channels)\n";
    out << "output buses: " << plugin.getBusCount (false) << "\n";
    for (int i = 0; i < plugin.getBusCount (false); ++i)
        if (auto* bus = plugin.getBus (false, i))
            out << "  out " << i << ": " << bus->getName() << " (" << bus->getNumberOfChannels() << " channels, "
                << (bus->isEnabledByDefault() ? "on" : "off") << " by default)\n";

    const auto& params = plugin.getParameters();
    out << "parameters: " << params.size() << "\n";
    for (auto* p : params)
    {
        juce::String id;
        // A parameter of another class has no id to offer, and its line shows an empty one.
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            id = withId->getParameterID();
        out << "  " << p->getParameterIndex() << " id=" << id << " name=\"" << p->getName (64)
            << "\" default=" << p->getDefaultValue() << " (" << p->getText (p->getDefaultValue(), 64) << ") texts:";
        // Five points across the normalised range show how the plug-in words its values, the two
        // ends included.
        for (float v : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f})
            out << " [" << p->getText (v, 64) << "]";
        out << "\n";
    }
    return out;
}

// Renders `blocks` blocks in a row and returns the output channels joined together. Positions in
// `midi` count from the start of the render, not from `startSample`, which only sets where the
// play head begins. Events at or beyond the last block's end are never sent.
juce::AudioBuffer<float> renderBlocks (juce::AudioPluginInstance& plugin, double sampleRate, int blockSize, int blocks,
                                       const juce::MidiBuffer& midi, juce::int64 startSample,
                                       const std::function<void (int block)>& beforeBlock)
{
    FakePlayHead playHead;
    playHead.sampleRate = sampleRate;
    playHead.samplePosition = startSample;
    plugin.setPlayHead (&playHead);

    // processBlock works in place, so the one buffer needs room for the inputs as well as the
    // outputs, whichever are more.
    const int channels = std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> result (plugin.getTotalNumOutputChannels(), blockSize * blocks);
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer blockMidi;

    for (int b = 0; b < blocks; ++b)
    {
        const int start = b * blockSize;
        block.clear();
        blockMidi.clear();
        // Picks this block's events and makes their positions relative to it: with 512-sample
        // blocks, an event at 1300 falls in block 2, which starts at 1024, and is sent at offset
        // 276.
        for (const auto meta : midi)
            if (meta.samplePosition >= start && meta.samplePosition < start + blockSize)
                blockMidi.addEvent (meta.getMessage(), meta.samplePosition - start);

        // The callback runs before the block is processed, so a change it makes to the plug-in
        // comes ahead of that block's audio.
        if (beforeBlock)
            beforeBlock (b);
        plugin.processBlock (block, blockMidi);
        for (int ch = 0; ch < result.getNumChannels(); ++ch)
            result.copyFrom (ch, start, block, ch, 0, blockSize);
        playHead.samplePosition += blockSize;
    }
    // The play head is a local object, so the plug-in must not keep a pointer to it after the
    // return.
    plugin.setPlayHead (nullptr);
    return result;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    // FileOutputStream would append to an existing file, leaving the old audio in front.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (!stream->openedOk())
        return false;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (buffer.getNumChannels()), 24, {}, 0));
    if (writer == nullptr)
        return false;
    // From here the writer owns the stream. Until a writer exists the unique_ptr keeps it, so the
    // early return above frees it.
    stream.release();
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

juce::MemoryBlock getState (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock block;
    plugin.getStateInformation (block);
    return block;
}

// JUCE's VST3 hosting keeps a plug-in's state as XML holding the component's and the
// controller's states in base64; these two reach the component's own bytes.
juce::MemoryBlock getComponentState (juce::AudioPluginInstance& plugin)
{
    // Stays empty when the state is not readable as XML or has no IComponent element.
    juce::MemoryBlock component;
    const auto hostState = getState (plugin);
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

void setComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state)
{
    juce::XmlElement xml ("VST3PluginState");
    // toBase64Encoding writes JUCE's own form, with the byte count in front, which is what
    // fromBase64Encoding reads; ordinary base64 text would not do. No controller state is added,
    // so the host state carries the component's bytes alone.
    xml.createNewChildElement ("IComponent")->addTextElement (state.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (xml, hostState);
    plugin.setStateInformation (hostState.getData(), static_cast<int> (hostState.getSize()));
}

// Only a failed load ends the validation early; other failures are collected, so one run can
// report several. Call it on the message thread, because the later stages run the message loop
// from here.
ValidationReport validatePlugin (const juce::File& bundle, const ValidationOptions& options)
{
    ValidationReport report;
    auto fail = [&report] (const juce::String& text) { report.failures.add (text); };

    juce::String error;
    auto plugin = loadPlugin (bundle, 44100.0, 512, error);
    if (plugin == nullptr)
    {
        fail ("load: " + error);
        return report;
    }

    // The fixed seed repeats the same notes, noise and parameter values from run to run, as long
    // as the plug-in lists the same parameters.
    juce::Random random (1234);
    FakePlayHead playHead;
    plugin->setPlayHead (&playHead);
    const int channels = std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
    if (plugin->getTotalNumOutputChannels() == 0)
        fail ("no output channels");

    // Every rate with every block size, noise in the buffers, a note on and off, and one
    // block larger than the host announced.
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        for (int blockSize : {64, 128, 256, 512, 1024})
        {
            preparePlugin (*plugin, rate, blockSize);
            playHead.sampleRate = rate;
            playHead.samplePosition = 0;
            const int note = 36 + random.nextInt (48);
            for (int b = 0; b < 24; ++b)
            {
                // The last of the 24 blocks is the oversized one: after a preparation for 512
                // samples it brings 1024.
                const int samples = b == 23 ? blockSize * 2 : blockSize;
                juce::AudioBuffer<float> buffer (channels, samples);
                fillNoise (buffer, random);
                juce::MidiBuffer midi;
                // The note starts in the third block and ends in the thirteenth, at random
                // offsets, so the blocks after it also cover the release.
                if (b == 2)
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), random.nextInt (samples));
                if (b == 12)
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), random.nextInt (samples));
                plugin->processBlock (buffer, midi);
                const auto problem = checkBuffer (buffer, samples);
                if (problem.isNotEmpty())
                {
                    fail ("rate " + juce::String (rate) + " block " + juce::String (samples) + ": " + problem);
                    // Leaves only this pairing of rate and block size, so a lasting fault is
                    // reported once per pairing rather than for each remaining block.
                    break;
                }
                playHead.samplePosition += samples;
            }
        }
    }

    // The loop ends at 96 kHz with 1024-sample blocks; the stages below use 512 samples or fewer
    // and need a matching preparation.
    preparePlugin (*plugin, 48000.0, 512);
    playHead.sampleRate = 48000.0;
    auto& params = plugin->getParameters();

    // Parameter metadata.
    for (auto* p : params)
    {
        const auto name = p->getName (64);
        if (name.isEmpty())
            fail ("parameter " + juce::String (p->getParameterIndex()) + " has no name");
        const float def = p->getDefaultValue();
        // Written as a negated range test so that NaN, which fails both comparisons, is reported
        // too.
        if (!(def >= 0.0f && def <= 1.0f))
            fail ("parameter " + name + ": default " + juce::String (def) + " outside 0..1");
        for (float v : {0.0f, 0.5f, 1.0f})
            if (p->getText (v, 64).isEmpty())
                fail ("parameter " + name + ": empty value text at " + juce::String (v));
    }
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        if (plugin->getProgramName (i).isEmpty())
            fail ("program " + juce::String (i) + " has no name");

    // State round trip from values off their defaults: the parameters come back (all but
    // the exempt ones, which a plug-in does not save by design) and a second save is
    // byte-identical.
    if (!options.stateChecks)
        report.notes.add ("state: checks off");
    else
    {
        // Values on each parameter's own grid (first every switch on, then at random); the
        // hosted component receives them with its next block.
        const auto setRandomValues = [&] (bool switchesOn)
        {
            for (auto* p : params)
            {
                const int steps = p->getNumSteps();
                const float v = switchesOn && steps == 2 ? 1.0f : random.nextFloat();
                // Snaps to the nearest step: with 5 steps, 0.3 becomes round(1.2) / 4 = 0.25. Off
                // the grid, a plug-in that rounds its values could come back different without any
                // fault in its state. One step, or 1000 and more, is treated as continuous.
                p->setValueNotifyingHost (steps > 1 && steps < 1000 ? std::round (v * static_cast<float> (steps - 1)) /
                                                                          static_cast<float> (steps - 1)
                                                                    : v);
            }
            juce::AudioBuffer<float> buffer (channels, 512);
            juce::MidiBuffer midi;
            buffer.clear();
            plugin->processBlock (buffer, midi);
        };
        // Taken before any value is changed, so that the end of this stage can put the start
        // values back.
        const auto initial = getState (*plugin);
        setRandomValues (true);
        const auto saved = getState (*plugin);
        juce::Array<float> before;
        // Read back from the parameters after the save, so the comparison uses the values the
        // plug-in settled on rather than those requested.
        for (auto* p : params)
            before.add (p->getValue());
        // Moves the values away from the saved ones; without this a restore that did nothing would
        // pass.
        setRandomValues (false);
        plugin->setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
        // JUCE's VST3 wrapper publishes each parameter under the hash of its id (the low 31
        // bits, for Studio One's sake): an exempt id matches either form.
        juce::StringArray exemptIds (options.stateExempt);
        // The mask keeps the low 31 bits, so a hash of -1 becomes 2147483647, and the id is then
        // compared as decimal text.
        for (const auto& id : options.stateExempt)
            exemptIds.add (juce::String (static_cast<juce::uint32> (id.hashCode()) & 0x7fffffffu));
        for (int i = 0; i < params.size(); ++i)
        {
            auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[i]);
            if (withId != nullptr && exemptIds.contains (withId->getParameterID()))
                continue;
            // The tolerance of 0.1 on the normalised value lets small rounding through: 0.25
            // coming back as 0.30 passes, 0.50 does not. A switch that flips between 0 and 1 is
            // caught.
            if (std::abs (params[i]->getValue() - before[i]) > 0.1f)
                fail ("state: parameter " + params[i]->getName (64) + " came back as " +
                      juce::String (params[i]->getValue()) + " instead of " + juce::String (before[i]));
        }
        const auto again = getState (*plugin);
        if (again != saved)
            fail ("state: a second save differs from the first");
        if (!options.stateExempt.isEmpty())
            report.notes.add ("state: exempt from the round trip: " + options.stateExempt.joinIntoString (", "));

        // The checks below run from the plug-in's start values again.
        plugin->setStateInformation (initial.getData(), static_cast<int> (initial.getSize()));
    }

    // No allocation inside processBlock once warmed up.
    {
        juce::AudioBuffer<float> buffer (channels, 512);
        juce::MidiBuffer midi;
        // Reserves the MIDI storage outside the counted part.
        midi.ensureSize (256);
        // Eight uncounted blocks let one-time set-up finish, so that the count below covers steady
        // running only.
        for (int b = 0; b < 8; ++b)
        {
            buffer.clear();
            plugin->processBlock (buffer, midi);
        }
        juce::int64 allocations = 0;
        for (int b = 0; b < 64; ++b)
        {
            buffer.clear();
            // A new counter for each block, created after the buffer is cleared, keeps the test's
            // own work out of the sum.
            deze::test::AllocationCounter counter;
            plugin->processBlock (buffer, midi);
            allocations += counter.allocations();
        }
        if (allocations > 0)
            fail ("processBlock allocated " + juce::String (allocations) + " times in 64 blocks");
    }

    // Parameters set from several threads, and state saved and restored from a background
    // thread, while the audio keeps running.
    {
        std::atomic<bool> running{true};
        // The audio thread only counts bad blocks; the report itself is written after the join, so
        // no two threads touch it at once.
        std::atomic<int> badBlocks{0};
        std::thread audio (
            [&]
            {
                juce::AudioBuffer<float> buffer (channels, 256);
                juce::MidiBuffer midi;
                while (running.load())
                {
                    buffer.clear();
                    plugin->processBlock (buffer, midi);
                    if (checkBuffer (buffer, 256).isNotEmpty())
                        ++badBlocks;
                }
            });
        std::atomic<int> finished{0};
        std::vector<std::thread> setters;
        for (int t = 0; t < 4; ++t)
            setters.emplace_back (
                [&, t]
                {
                    // Each setter has its own generator, as juce::Random must not be shared
                    // between threads unguarded, and its own seed, so the four follow different
                    // sequences.
                    juce::Random r (t + 1);
                    for (int i = 0; i < 500; ++i)
                        params[r.nextInt (params.size())]->setValueNotifyingHost (r.nextFloat());
                    ++finished;
                });
        std::thread stateThread (
            [&]
            {
                // With state checks off the thread makes no state calls but still raises
                // `finished`, which the wait below relies on.
                for (int i = 0; i < (options.stateChecks ? 20 : 0); ++i)
                {
                    const auto state = getState (*plugin);
                    plugin->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
                }
                ++finished;
            });
        // The hosted instance hands state calls to the message thread: keep it running
        // until the other threads are done.
        while (finished.load() < 5)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        for (auto& s : setters)
            s.join();
        stateThread.join();
        // The audio stops last, so it runs for the whole time the other threads are at work.
        running = false;
        audio.join();
        if (badBlocks.load() > 0)
            fail ("threads: " + juce::String (badBlocks.load()) + " blocks had bad samples");
    }

    // The editor, opened and closed while the audio runs (needs a display).
    if (plugin->hasEditor() && juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
    {
#if JUCE_LINUX
        // Outside a JUCE application Xlib's default handler would end the process on the
        // first harmless error of a bare X server.
        ignoreXErrors();
#endif
        std::atomic<bool> running{true};
        std::thread audio (
            [&]
            {
                juce::AudioBuffer<float> buffer (channels, 256);
                juce::MidiBuffer midi;
                while (running.load())
                {
                    buffer.clear();
                    plugin->processBlock (buffer, midi);
                }
            });
        // The second round shows that an editor can be opened again after the first has been
        // deleted.
        for (int round = 0; round < 2; ++round)
        {
            std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
            if (editor == nullptr)
            {
                fail ("editor: hasEditor is true but no editor was created");
                // Leaves the loop, not the function, because the audio thread must still be
                // stopped and joined below.
                break;
            }
            editor->addToDesktop (0);
            editor->setVisible (true);
            // Gives the editor 300 ms of message loop to open and paint while the audio thread
            // keeps processing.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
            editor->setVisible (false);
            editor.reset();
            // Lets messages still queued after the editor's deletion be handled before the next
            // round or the end.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        }
        running = false;
        audio.join();
    }
    else
    {
        report.notes.add ("editor: skipped (no display)");
    }

    plugin->releaseResources();
    // `playHead` was declared after `plugin` and so is destroyed before it; clearing the pointer
    // keeps the plug-in from holding a dead one.
    plugin->setPlayHead (nullptr);
    return report;
}
} // namespace deze::host
