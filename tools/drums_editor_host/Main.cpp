// The "Deze Drums" editor in a window of its own, for the page's browser tests: opens the
// processor's editor on the current X display, prints the page bridge's root address on one
// line of standard output ("root <address>"), renders audio blocks in real time on a thread
// of its own (as a host's audio thread would) and runs until its standard input closes.
//
//   drums_editor_host [--state FILE]   (HOME as the test sets it)
//   drums_editor_host --help
//
// --state restores a saved plug-in state (as a host reopening a project) before the editor
// opens. Commands on standard input, one a line, each answered with one line:
//   note N       plays MIDI note N (velocity 100) in the next block       -> "queued"
//   save FILE    writes the plug-in's state to FILE                       -> "saved <bytes>"
//   reopen       closes the editor and opens a new one                    -> "root <address>"
//   chooser PATH|cancel  the samples-folder chooser of this window answers PATH (or a
//                cancel) instead of opening a dialog                      -> "ok"
//
// The root address is a credential of this one editor: the tool prints it only to the
// process that started it, through a pipe.

#include "drums/editor/DezeKitsAudioProcessorEditor.h"
#include "drums/plugin/DezeKitsAudioProcessor.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

std::unique_ptr<DezeKitsAudioProcessorEditor> openEditor (DezeKitsAudioProcessor& processor)
{
    std::unique_ptr<DezeKitsAudioProcessorEditor> editor (
        dynamic_cast<DezeKitsAudioProcessorEditor*> (processor.createEditorIfNeeded()));
    if (editor == nullptr || editor->getBrowser() == nullptr)
        return nullptr;
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    std::cout << "root " << editor->getBrowser()->getResourceProviderRoot() << std::endl;
    return editor;
}

void closeEditor (DezeKitsAudioProcessor& processor, std::unique_ptr<DezeKitsAudioProcessorEditor>& editor)
{
    if (editor == nullptr)
        return;
    processor.editorBeingDeleted (editor.get());
    editor.reset();
}

// Blocks at the pace of real time with the notes asked for since the last block. The notes
// are handed over under a mutex: this tool's thread stands in for a host's, not for the
// plug-in's audio code.
class RealTimeRenderer
{
public:
    explicit RealTimeRenderer (DezeKitsAudioProcessor& p)
        : processor (p)
        , thread ([this] { run(); })
    {
    }

    ~RealTimeRenderer()
    {
        running = false;
        thread.join();
    }

    void queueNote (int note)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        notes.push_back (note);
    }

private:
    void run()
    {
        const int channels = processor.getTotalNumOutputChannels();
        juce::AudioBuffer<float> buffer (channels, blockSize);
        const auto blockMs = 1000.0 * blockSize / sampleRate;
        auto next = juce::Time::getMillisecondCounterHiRes();
        while (running.load())
        {
            juce::MidiBuffer midi;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                for (auto note : notes)
                {
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), blockSize / 2);
                }
                notes.clear();
            }
            buffer.clear();
            processor.processBlock (buffer, midi);
            next += blockMs;
            const auto wait = next - juce::Time::getMillisecondCounterHiRes();
            if (wait > 0)
                juce::Thread::sleep ((int) wait);
            else
                next = juce::Time::getMillisecondCounterHiRes();
        }
    }

    DezeKitsAudioProcessor& processor;
    std::mutex mutex;
    std::vector<int> notes;
    std::atomic<bool> running{true};
    std::thread thread;
};
} // namespace

int main (int argc, char** argv)
{
    juce::String statePath;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--help") == 0)
        {
            std::printf ("usage: drums_editor_host [--state FILE]\n"
                         "Opens the Deze Drums editor on $DISPLAY, prints \"root <address>\", renders audio in\n"
                         "real time and runs until standard input closes.\n"
                         "--state FILE restores a saved plug-in state before the editor opens.\n"
                         "Commands on standard input: \"note N\" (MIDI note N in the next block, answers\n"
                         "\"queued\"), \"save FILE\" (the plug-in's state, answers \"saved N\"), \"reopen\" (a new\n"
                         "editor, answers \"root ...\"), \"chooser PATH|cancel\" (the samples-folder chooser\n"
                         "answers PATH, answers \"ok\").\n");
            return 0;
        }
        if (std::strcmp (argv[i], "--state") == 0 && i + 1 < argc)
        {
            statePath = juce::String::fromUTF8 (argv[++i]);
            continue;
        }
        std::fprintf (stderr, "drums_editor_host: unknown switch %s (see --help)\n", argv[i]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<DezeKitsAudioProcessor>();
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);

    if (statePath.isNotEmpty())
    {
        juce::MemoryBlock state;
        if (!juce::File (statePath).loadFileAsData (state))
        {
            std::fprintf (stderr, "drums_editor_host: cannot read %s\n", statePath.toRawUTF8());
            return 1;
        }
        processor->setStateInformation (state.getData(), (int) state.getSize());
    }

    auto editor = openEditor (*processor);
    if (editor == nullptr)
    {
        std::fprintf (stderr, "drums_editor_host: no editor\n");
        return 1;
    }

    auto renderer = std::make_unique<RealTimeRenderer> (*processor);

    // Commands run on the message thread; standard input closing (the test ending) stops
    // the message loop.
    auto* host = processor.get();
    auto* audio = renderer.get();
    std::thread watcher (
        [host, audio, &editor]
        {
            std::string line;
            while (std::getline (std::cin, line))
            {
                const auto command = juce::String::fromUTF8 (line.c_str()).trim();
                juce::WaitableEvent done;
                juce::MessageManager::callAsync (
                    [host, audio, &editor, command, &done]
                    {
                        if (command.startsWith ("note "))
                        {
                            audio->queueNote (juce::jlimit (0, 127, command.substring (5).trim().getIntValue()));
                            std::cout << "queued" << std::endl;
                        }
                        else if (command.startsWith ("save "))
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
                            editor = openEditor (*host);
                            if (editor == nullptr)
                                std::cout << "failed" << std::endl;
                        }
                        else if (command.startsWith ("chooser ") && editor != nullptr)
                        {
                            const auto choice = command.fromFirstOccurrenceOf ("chooser ", false, false).trim();
                            const auto answer = choice == "cancel" ? juce::File() : juce::File (choice);
                            editor->getSamplesFolderChooser().setLauncher (
                                [answer] (juce::FileChooser&, deze::SamplesFolderChooser::Closed onClosed)
                                { juce::MessageManager::callAsync ([onClosed, answer] { onClosed (answer); }); });
                            std::cout << "ok" << std::endl;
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

    renderer.reset();
    closeEditor (*processor, editor);
    processor->releaseResources();
    processor.reset();
    return 0;
}
