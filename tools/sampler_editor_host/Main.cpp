// The "Deze Sampler" editor in a window of its own, for browser tests: opens the processor's
// editor on the current X display, prints the page bridge's root address on one line of
// standard output ("root <address>") and runs until its standard input closes.
//
//   sampler_editor_host          (HOME as the test sets it; the page from the checkout in
//                                 development builds)
//   sampler_editor_host --help
//
// The root address is a credential of this one editor: the tool prints it only to the
// process that started it, through a pipe.

#include "sampler/editor/DezeSamplerAudioProcessorEditor.h"
#include "sampler/plugin/DezeSamplerAudioProcessor.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

int main (int argc, char** argv)
{
    bool play = false;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--play") == 0)
        {
            play = true;
            continue;
        }
        if (std::strcmp (argv[i], "--help") == 0)
        {
            std::printf ("usage: sampler_editor_host [--play]\n"
                         "Opens the Deze Sampler editor on $DISPLAY, prints \"root <address>\" and runs until\n"
                         "standard input closes. --play renders audio blocks as a host would (the output is\n"
                         "dropped), so notes from the page sound and the page sees its voices.\n");
            return 0;
        }
        std::fprintf (stderr, "sampler_editor_host: unknown switch %s (see --help)\n", argv[i]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<DezeSamplerAudioProcessor>();
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);

    // A stand-in for the host's audio thread: one 512-frame block about every 10 ms.
    std::atomic<bool> rendering{play};
    std::thread blocks (
        [&processor, &rendering]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            while (rendering.load())
            {
                buffer.clear();
                midi.clear();
                processor->processBlock (buffer, midi);
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        });

    std::unique_ptr<DezeSamplerAudioProcessorEditor> editor (
        dynamic_cast<DezeSamplerAudioProcessorEditor*> (processor->createEditorIfNeeded()));
    if (editor == nullptr || editor->getBrowser() == nullptr)
    {
        std::fprintf (stderr, "sampler_editor_host: no editor\n");
        return 1;
    }
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    std::cout << "root " << editor->getBrowser()->getResourceProviderRoot() << std::endl;

    // Standard input closing (the test ending) stops the message loop.
    std::thread watcher (
        []
        {
            std::string line;
            while (std::getline (std::cin, line))
            {
            }
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
    juce::MessageManager::getInstance()->runDispatchLoop();
    watcher.join();
    rendering = false;
    blocks.join();

    processor->editorBeingDeleted (editor.get());
    editor.reset();
    processor->releaseResources();
    return 0;
}
