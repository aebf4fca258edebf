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

#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

int main (int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--help") == 0)
        {
            std::printf ("usage: sampler_editor_host\n"
                         "Opens the Deze Sampler editor on $DISPLAY, prints \"root <address>\" and runs until\n"
                         "standard input closes.\n");
            return 0;
        }
        std::fprintf (stderr, "sampler_editor_host: unknown switch %s (see --help)\n", argv[i]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<DezeSamplerAudioProcessor>();
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);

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

    processor->editorBeingDeleted (editor.get());
    editor.reset();
    processor->releaseResources();
    return 0;
}
