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
//   drone N|off  plays MIDI note N (velocity 100) at the start of every block from now on,
//                and starts counting those blocks                         -> "ok"
//   blocks       the blocks rendered with the drone since it started, how many of them
//                were silent on the main output, and how many blocks the processor left
//                silent since then because another thread held its engine lock
//                                                              -> "blocks <n> silent <m> locked <k>"

#include "drums/editor/DezeKitsAudioProcessorEditor.h"
#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "tools/editor_host/EditorHostKit.h"
#include "tools/editor_host/NonFatalXErrors.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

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

    // A note at every block from now on (a negative note ends it); the counts start again.
    void setDrone (int note)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        droneNote = note;
        droneBlocks = 0;
        silentBlocks = 0;
        lockedAtDrone = processor.blocksSkippedForLock.load();
    }

    juce::String blockCounts()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return "blocks " + juce::String (droneBlocks) + " silent " + juce::String (silentBlocks) + " locked " +
               juce::String ((int) (processor.blocksSkippedForLock.load() - lockedAtDrone));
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
                if (droneNote >= 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, droneNote, (juce::uint8) 100), 0);
            }
            buffer.clear();
            processor.processBlock (buffer, midi);
            {
                // A block that had its drone note and left the main output silent: the
                // engine did not render it.
                const std::lock_guard<std::mutex> lock (mutex);
                if (droneNote >= 0 && !midi.isEmpty())
                {
                    ++droneBlocks;
                    if (buffer.getMagnitude (0, 0, blockSize) == 0.0f && buffer.getMagnitude (1, 0, blockSize) == 0.0f)
                        ++silentBlocks;
                }
            }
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
    int droneNote = -1;
    juce::int64 droneBlocks = 0, silentBlocks = 0;
    std::uint32_t lockedAtDrone = 0;
    std::atomic<bool> running{true};
    std::thread thread;
};
} // namespace

namespace host = deze::editorhost;
using Editor = DezeKitsAudioProcessorEditor;

int main (int argc, char** argv)
{
    const auto switches = host::readSwitches (
        argc, argv, "drums_editor_host",
        "usage: drums_editor_host [--state FILE]\n"
        "Opens the Deze Drums editor on $DISPLAY, prints \"root <address>\", renders audio in\n"
        "real time and runs until standard input closes. The page comes from\n"
        "$DEZE_TEST_DRUMS_PAGE_FOLDER and its kit from $DEZE_TEST_KIT_FOLDER when they are set.\n"
        "--state FILE restores a saved plug-in state before the editor opens.\n"
        "Commands on standard input: \"note N\" (MIDI note N in the next block, answers\n"
        "\"queued\"), \"save FILE\" (the plug-in's state, answers \"saved N\"), \"reopen\" (a new\n"
        "editor, answers \"root ...\"), \"chooser PATH|cancel\" (the samples-folder chooser\n"
        "answers PATH, answers \"ok\"), \"drone N|off\" (note N in every block, answers \"ok\"),\n"
        "\"blocks\" (drone blocks, silent ones and ones the engine lock left silent since, answers\n"
        "\"blocks N silent M locked K\").\n");
    if (switches.exitCode >= 0)
        return switches.exitCode;
    host::namePageFolders ("DEZE_TEST_DRUMS_PAGE_FOLDER");
    host::keepXErrorsNonFatal();

    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<DezeKitsAudioProcessor>();
    processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor->prepareToPlay (sampleRate, blockSize);
    if (!host::restoreState (*processor, switches.statePath, "drums_editor_host"))
        return 1;

    auto editor = host::openEditor<Editor> (*processor);
    if (editor == nullptr)
    {
        std::fprintf (stderr, "drums_editor_host: no editor\n");
        return 1;
    }

    auto renderer = std::make_unique<RealTimeRenderer> (*processor);
    host::runCommandLoop (
        [&] (const juce::String& command) -> juce::String
        {
            if (command.startsWith ("note "))
            {
                renderer->queueNote (juce::jlimit (0, 127, command.substring (5).trim().getIntValue()));
                return "queued";
            }
            if (command.startsWith ("save "))
                return host::saveState (*processor, command.fromFirstOccurrenceOf ("save ", false, false).trim());
            if (command == "reopen")
            {
                host::closeEditor (*processor, editor);
                editor = host::openEditor<Editor> (*processor);
                return editor != nullptr ? juce::String() : juce::String ("failed");
            }
            if (command.startsWith ("drone "))
            {
                const auto arg = command.substring (6).trim();
                renderer->setDrone (arg == "off" ? -1 : juce::jlimit (0, 127, arg.getIntValue()));
                return "ok";
            }
            if (command == "blocks")
                return renderer->blockCounts();
            if (command.startsWith ("chooser ") && editor != nullptr)
                return host::answerChooserWith (editor->getSamplesFolderChooser(),
                                                command.fromFirstOccurrenceOf ("chooser ", false, false).trim());
            return "unknown command";
        });

    renderer.reset();
    host::closeEditor (*processor, editor);
    processor->releaseResources();
    processor.reset();
    return 0;
}
