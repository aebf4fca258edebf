// The "Deze Loops" editor in a window of its own, for browser tests: opens the processor's
// editor on the current X display, prints the page bridge's root address on one line of
// standard output ("root <address>") and runs until its standard input closes.
//
//   loops_editor_host            (HOME and DAZO_VOZOVA_UI_DIR as the test sets them)
//   loops_editor_host --help
//
// The root address is a credential of this one editor: the tool prints it only to the
// process that started it, through a pipe.

#include "loops/editor/DazoVozovaAudioProcessorEditor.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"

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
            std::printf ("usage: loops_editor_host\n"
                         "Opens the Deze Loops editor on $DISPLAY, prints \"root <address>\" and runs until\n"
                         "standard input closes. The page comes from $DAZO_VOZOVA_UI_DIR or the usual places.\n");
            return 0;
        }
        std::fprintf (stderr, "loops_editor_host: unknown switch %s (see --help)\n", argv[i]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<DazoVozovaAudioProcessor>();
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);

    std::unique_ptr<DazoVozovaAudioProcessorEditor> editor (
        dynamic_cast<DazoVozovaAudioProcessorEditor*> (processor->createEditorIfNeeded()));
    if (editor == nullptr || editor->getBrowser() == nullptr)
    {
        std::fprintf (stderr, "loops_editor_host: no editor\n");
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
    processor.reset();
    return 0;
}
