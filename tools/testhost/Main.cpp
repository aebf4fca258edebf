// testhost: loads a VST3 bundle through JUCE's VST3 hosting and exercises it headless.
//
//   testhost info     <bundle>
//   testhost render   <bundle> --out file.wav [--rate 48000] [--block 512] [--blocks 100]
//                                 [--note 60] [--state file] [--restore-rate 44100] [--offline 1]
//                                 [--component-state file] [--settle-ms 0]
//
// With --restore-rate the state is restored while the plug-in is prepared at that rate and
// the render follows a second preparation at --rate, as JUCE's own VST3 host does it.
// --offline 1 renders in the host's offline (non-real-time) mode. --state takes a state in
// the host's format (as "save" writes it); --component-state one in the plug-in's own format
// (what its getStateInformation writes, as a project keeps it).
//   testhost save     <bundle> --out state.bin
//   testhost restore  <bundle> --in state.bin [--out state2.bin]
//   testhost validate <bundle> [--state-checks off] [--state-exempt id1,id2]
#include "tools/testhost/PluginHost.h"

#include <iostream>

namespace
{
struct Args
{
    juce::StringArray positional;
    juce::StringPairArray options;

    Args (int argc, char** argv)
    {
        for (int i = 1; i < argc; ++i)
        {
            const juce::String arg (argv[i]);
            if (arg.startsWith ("--") && i + 1 < argc)
                options.set (arg.substring (2), juce::String (argv[++i]));
            else
                positional.add (arg);
        }
    }

    juce::String get (const juce::String& key, const juce::String& fallback = {}) const
    {
        return options.containsKey (key) ? options[key] : fallback;
    }
};

int usage()
{
    std::cerr << "usage: testhost info|render|save|restore|validate <bundle> [options]\n";
    return 2;
}

bool readFile (const juce::File& file, juce::MemoryBlock& data)
{
    return file.existsAsFile() && file.loadFileAsData (data);
}

int run (const Args& args)
{
    if (args.positional.size() < 2)
        return usage();

    const auto command = args.positional[0];
    const juce::File bundle = juce::File::getCurrentWorkingDirectory().getChildFile (args.positional[1]);

    if (command == "validate")
    {
        deze::host::ValidationOptions options;
        options.stateChecks = args.get ("state-checks", "on") != "off";
        options.stateExempt = juce::StringArray::fromTokens (args.get ("state-exempt"), ",", {});
        options.stateExempt.removeEmptyStrings();
        const auto report = deze::host::validatePlugin (bundle, options);
        for (const auto& note : report.notes)
            std::cout << "note: " << note << "\n";
        for (const auto& failure : report.failures)
            std::cout << "FAIL: " << failure << "\n";
        std::cout << (report.passed() ? "validate: passed" : "validate: failed") << std::endl;
        return report.passed() ? 0 : 1;
    }

    const double rate = args.get ("rate", "48000").getDoubleValue();
    const int block = args.get ("block", "512").getIntValue();
    juce::String error;
    auto plugin = deze::host::loadPlugin (bundle, rate, block, error);
    if (plugin == nullptr)
    {
        std::cerr << "testhost: " << error << std::endl;
        return 1;
    }
    deze::host::preparePlugin (*plugin, rate, block);

    if (command == "info")
    {
        std::cout << deze::host::describePlugin (*plugin) << std::flush;
        return 0;
    }

    if (command == "render")
    {
        const bool restoreAtOtherRate = args.options.containsKey ("restore-rate");
        if (restoreAtOtherRate)
            deze::host::preparePlugin (*plugin, args.get ("restore-rate").getDoubleValue(), block);
        if (args.options.containsKey ("state"))
        {
            juce::MemoryBlock state;
            if (!readFile (juce::File (args.get ("state")), state))
                return (std::cerr << "testhost: cannot read state\n"), 1;
            plugin->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        }
        if (args.options.containsKey ("component-state"))
        {
            juce::MemoryBlock state;
            if (!readFile (juce::File (args.get ("component-state")), state))
                return (std::cerr << "testhost: cannot read component state\n"), 1;
            deze::host::setComponentState (*plugin, state);
        }
        // A plug-in that reloads its sounds in the background after a restore gets this long
        // before the first block, as a host's project takes a moment to start playing.
        if (const int settleMs = args.get ("settle-ms", "0").getIntValue(); settleMs > 0)
            juce::Thread::sleep (settleMs);
        plugin->setNonRealtime (args.get ("offline") == "1");
        if (restoreAtOtherRate || plugin->isNonRealtime())
            deze::host::preparePlugin (*plugin, rate, block);
        const int blocks = args.get ("blocks", "100").getIntValue();
        juce::MidiBuffer midi;
        if (args.options.containsKey ("note"))
        {
            const int note = args.get ("note").getIntValue();
            midi.addEvent (juce::MidiMessage::noteOn (1, note, 0.8f), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, note), block * blocks / 2);
        }
        const auto audio = deze::host::renderBlocks (*plugin, rate, block, blocks, midi);
        const juce::File out (args.get ("out", "render.wav"));
        if (!deze::host::writeWav (out, audio, rate))
            return (std::cerr << "testhost: cannot write " << out.getFullPathName() << "\n"), 1;
        std::cout << "rendered " << audio.getNumSamples() << " samples x " << audio.getNumChannels() << " channels to "
                  << out.getFullPathName() << std::endl;
        return 0;
    }

    if (command == "save")
    {
        const auto state = deze::host::getState (*plugin);
        const juce::File out (args.get ("out", "state.bin"));
        if (!out.replaceWithData (state.getData(), state.getSize()))
            return (std::cerr << "testhost: cannot write state\n"), 1;
        std::cout << "saved " << state.getSize() << " bytes" << std::endl;
        return 0;
    }

    if (command == "restore")
    {
        juce::MemoryBlock state;
        if (!readFile (juce::File (args.get ("in")), state))
            return (std::cerr << "testhost: cannot read state\n"), 1;
        plugin->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        if (args.options.containsKey ("out"))
        {
            const auto again = deze::host::getState (*plugin);
            juce::File (args.get ("out")).replaceWithData (again.getData(), again.getSize());
        }
        std::cout << "restored " << state.getSize() << " bytes" << std::endl;
        return 0;
    }

    return usage();
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const Args args (argc, argv);
    return run (args);
}
