// The "Deze Loops" editor in a window of its own, for browser tests: opens the processor's
// editor on the current X display, prints the page bridge's root address on one line of
// standard output ("root <address>") and runs until its standard input closes.
//
//   loops_editor_host [--state FILE]   (HOME and DAZO_VOZOVA_UI_DIR as the test sets them)
//   loops_editor_host --help
//
// --state restores a saved plug-in state (as a host reopening a project) before the editor
// opens. Commands on standard input, one a line, each answered with one line:
//   save FILE    writes the host's state of the plug-in to FILE        -> "saved <bytes>"
//   reopen       closes the editor, empties the module's sound byte cache and opens a new
//                editor                                                   -> "root <address>"
//
// The root address is a credential of this one editor: the tool prints it only to the
// process that started it, through a pipe.

#include "loops/editor/DazoVozovaAudioProcessorEditor.h"
#include "loops/library/SoundFiles.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

namespace
{
std::unique_ptr<DazoVozovaAudioProcessorEditor> openEditor (DazoVozovaAudioProcessor& processor)
{
    std::unique_ptr<DazoVozovaAudioProcessorEditor> editor (
        dynamic_cast<DazoVozovaAudioProcessorEditor*> (processor.createEditorIfNeeded()));
    if (editor == nullptr || editor->getBrowser() == nullptr)
        return nullptr;
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    std::cout << "root " << editor->getBrowser()->getResourceProviderRoot() << std::endl;
    return editor;
}

void closeEditor (DazoVozovaAudioProcessor& processor, std::unique_ptr<DazoVozovaAudioProcessorEditor>& editor)
{
    if (editor == nullptr)
        return;
    processor.editorBeingDeleted (editor.get());
    editor.reset();
}
} // namespace

int main (int argc, char** argv)
{
    juce::String statePath;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--help") == 0)
        {
            std::printf ("usage: loops_editor_host [--state FILE]\n"
                         "Opens the Deze Loops editor on $DISPLAY, prints \"root <address>\" and runs until\n"
                         "standard input closes. The page comes from $DAZO_VOZOVA_UI_DIR or the usual places.\n"
                         "--state FILE restores a saved plug-in state before the editor opens.\n"
                         "Commands on standard input: \"save FILE\" (the plug-in's state, answers \"saved N\"),\n"
                         "\"reopen\" (a new editor after the sound byte cache is emptied, answers \"root ...\").\n");
            return 0;
        }
        if (std::strcmp (argv[i], "--state") == 0 && i + 1 < argc)
        {
            statePath = juce::String::fromUTF8 (argv[++i]);
            continue;
        }
        std::fprintf (stderr, "loops_editor_host: unknown switch %s (see --help)\n", argv[i]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<DazoVozovaAudioProcessor>();
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);

    if (statePath.isNotEmpty())
    {
        juce::MemoryBlock state;
        if (!juce::File (statePath).loadFileAsData (state))
        {
            std::fprintf (stderr, "loops_editor_host: cannot read %s\n", statePath.toRawUTF8());
            return 1;
        }
        processor->setStateInformation (state.getData(), (int) state.getSize());
    }

    auto editor = openEditor (*processor);
    if (editor == nullptr)
    {
        std::fprintf (stderr, "loops_editor_host: no editor\n");
        return 1;
    }

    // Commands run on the message thread; standard input closing (the test ending) stops
    // the message loop.
    auto* host = processor.get();
    std::thread watcher (
        [host, &editor]
        {
            std::string line;
            while (std::getline (std::cin, line))
            {
                const auto command = juce::String::fromUTF8 (line.c_str()).trim();
                juce::WaitableEvent done;
                juce::MessageManager::callAsync (
                    [host, &editor, command, &done]
                    {
                        if (command.startsWith ("save "))
                        {
                            juce::MemoryBlock state;
                            host->getStateInformation (state);
                            const juce::File out (command.fromFirstOccurrenceOf ("save ", false, false).trim());
                            const bool written = out.replaceWithData (state.getData(), state.getSize());
                            std::cout << (written ? "saved " + juce::String ((juce::int64) state.getSize())
                                                  : juce::String ("failed"))
                                      << std::endl;
                        }
                        else if (command == "reopen")
                        {
                            closeEditor (*host, editor);
                            deze::loops::SoundByteCache::forModule().clear();
                            editor = openEditor (*host);
                            if (editor == nullptr)
                                std::cout << "failed" << std::endl;
                        }
                        else
                            std::cout << "unknown command" << std::endl;
                        done.signal();
                    });
                done.wait();
            }
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });
    juce::MessageManager::getInstance()->runDispatchLoop();
    watcher.join();

    closeEditor (*processor, editor);
    processor->releaseResources();
    processor.reset();
    return 0;
}
