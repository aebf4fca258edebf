// The "Deze Zevir" editor in a window of its own, for the page's browser test: opens the
// processor's editor on the current X display, prints the page bridge's root address on one
// line of standard output ("root <address>") and runs until its standard input closes.
//
//   zevir_editor_host [--state FILE] [--hold-catalog]   (HOME as the test sets it)
//   zevir_editor_host --help
//
// The page comes from the UI folder the editor finds (the checkout's ambience/ui in
// development builds). --state restores a saved plug-in state before the editor opens.
// --hold-catalog holds the catalog's lock from before the restore until "catalog release",
// as a long lookup or search does: every status the page asks for meanwhile is answered
// without the catalog.
// Commands on standard input, one a line, each answered with one line:
//   save FILE    writes the plug-in's state to FILE                       -> "saved <bytes>"
//   reopen       closes the editor and opens a new one                    -> "root <address>"
//   play on|off  sets the scene's own transport, as the audio side would  -> "ok"
//   size         the editor window's size                                 -> "size <w>x<h>"
//   param ID V   moves host parameter ID to the plain value V, as host automation does
//                                                                         -> "ok"
//   chooser PATH|cancel  the samples-folder chooser of this window answers PATH (or a
//                cancel) instead of opening a dialog                      -> "ok"
//   layer N      what layer N (0..3) holds             -> "layer <loaded 0|1> <seconds> <id>"
//   preview      the browser preview's voice      -> "preview <active 0|1> <seconds> <gain>"
//   load L FILE  loads the sound file FILE into layer L (0..3)             -> "ok"
//   mute L on|off  mutes or unmutes layer L, as the layer's mute setting  -> "ok"
//   render N     renders N blocks of 512 frames at once, as an audio thread would
//                (this tool has none; the layers' meters follow), and answers the highest
//                sample level of those blocks on the main output, then on each layer's
//                own output (0 for one the layout leaves out)  -> "rendered N <main> <A> <B> <C> <D>"
//   text ID      the host's text of parameter ID's current value         -> "text <text>"
//   catalog release  lets go of the lock --hold-catalog took               -> "ok"
//   hold start|read  the longest gap between two ticks of a 5 ms timer on the message
//                thread since "hold start": how long anything held that thread
//                                                                         -> "ok" / "hold <ms>"

#include "ambience/editor/DezeZevirAudioProcessorEditor.h"
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "tools/editor_host/EditorHostKit.h"
#include "tools/editor_host/NonFatalXErrors.h"

#include "suite/state/SuiteState.h"

#include <algorithm>
#include <array>
#include <future>
#include <thread>

namespace
{
namespace host = deze::editorhost;
using Editor = DezeZevirAudioProcessorEditor;
using EditorPtr = std::unique_ptr<Editor>;

// Ticks every 5 ms on the message thread and keeps the longest gap between two ticks.
class HoldWatch : private juce::Timer
{
public:
    void start()
    {
        longestMs = 0.0;
        last = juce::Time::getMillisecondCounterHiRes();
        startTimer (5);
    }
    double read() const { return longestMs; }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        longestMs = std::max (longestMs, now - last);
        last = now;
    }
    double last = 0.0, longestMs = 0.0;
};

// Made on first use, ended before JUCE shuts down (a timer must not outlive it).
std::unique_ptr<HoldWatch>& holdWatchSlot()
{
    static std::unique_ptr<HoldWatch> watch;
    return watch;
}

HoldWatch& holdWatch()
{
    if (holdWatchSlot() == nullptr)
        holdWatchSlot() = std::make_unique<HoldWatch>();
    return *holdWatchSlot();
}

// The catalog's lock held on a thread of its own from hold() until release(), as a long
// lookup holds it: the message thread never waits for it.
class CatalogHold
{
public:
    void hold()
    {
        std::promise<void> taken;
        auto isTaken = taken.get_future();
        holder = std::thread (
            [this, &taken]
            {
                std::lock_guard<std::mutex> lock (deze::SuiteState::instance().catalogMutex);
                taken.set_value();
                released.get_future().wait();
            });
        isTaken.wait();
    }
    bool release()
    {
        if (!holder.joinable())
            return false;
        released.set_value();
        holder.join();
        return true;
    }
    ~CatalogHold() { release(); }

private:
    std::promise<void> released;
    std::thread holder;
};

CatalogHold& catalogHold()
{
    static CatalogHold hold;
    return hold;
}

juce::String runCommand (DezeZevirAudioProcessor& processor, EditorPtr& editor, const juce::String& command)
{
    if (command == "hold start")
    {
        holdWatch().start();
        return "ok";
    }
    if (command == "hold read")
        return "hold " + juce::String (holdWatch().read(), 1);
    if (command.startsWith ("save "))
        return host::saveState (processor, command.fromFirstOccurrenceOf ("save ", false, false).trim());
    if (command == "reopen")
    {
        host::closeEditor (processor, editor);
        editor = host::openEditor<Editor> (processor);
        return editor != nullptr ? juce::String() : juce::String ("failed");
    }
    if (command == "play on" || command == "play off")
    {
        processor.scenePlaying = command == "play on";
        return "ok";
    }
    if (command == "catalog release")
        return catalogHold().release() ? "ok" : "failed";
    if (command.startsWith ("text "))
    {
        auto* parameter = processor.parameterTree.getParameter (command.substring (5).trim());
        return parameter != nullptr ? "text " + parameter->getCurrentValueAsText() : juce::String ("failed");
    }
    if (command.startsWith ("param "))
    {
        const auto words = juce::StringArray::fromTokens (command, " ", "");
        auto* parameter = words.size() == 3 ? processor.parameterTree.getParameter (words[1]) : nullptr;
        if (parameter == nullptr)
            return "failed";
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (words[2].getFloatValue()));
        return "ok";
    }
    if (command.startsWith ("chooser ") && editor != nullptr)
        return host::answerChooserWith (editor->getSamplesFolderChooser(),
                                        command.fromFirstOccurrenceOf ("chooser ", false, false).trim());
    if (command.startsWith ("layer "))
    {
        const int index = command.fromFirstOccurrenceOf ("layer ", false, false).getIntValue();
        if (index < 0 || index >= DezeZevirAudioProcessor::numLayers)
            return "failed";
        const auto& layer = processor.layers[(size_t) index];
        juce::String id;
        {
            const juce::SpinLock::ScopedLockType lock (processor.engineLock);
            id = layer.soundId;
        }
        return "layer " + juce::String (layer.isLoaded.load() ? 1 : 0) + " " +
               juce::String (layer.durationSec.load(), 3) + " " + id;
    }
    if (command == "preview")
    {
        const juce::SpinLock::ScopedLockType lock (processor.engineLock);
        const auto& voice = processor.audition;
        const double seconds = voice.sampleRate > 0.0 ? voice.buffer.getNumSamples() / voice.sampleRate : 0.0;
        return "preview " + juce::String (voice.active ? 1 : 0) + " " + juce::String (seconds, 3) + " " +
               juce::String (voice.gain, 3);
    }
    if (command.startsWith ("load ") || command.startsWith ("mute "))
    {
        const auto words = juce::StringArray::fromTokens (command, " ", "");
        const int layer = words.size() >= 3 ? words[1].getIntValue() : -1;
        if (layer < 0 || layer > 3 || !words[1].containsOnly ("0123"))
            return "failed";
        if (words[0] == "mute")
        {
            processor.applyLayerParams (
                layer, juce::JSON::parse (words[2] == "on" ? "{\"mute\": true}" : "{\"mute\": false}"), false);
            return "ok";
        }
        const juce::File file (command.fromFirstOccurrenceOf (words[1] + " ", false, false).trim());
        return processor.loadLayerFromFile (layer, file, "e2e-" + words[1], file.getFileNameWithoutExtension(), "", 60,
                                            false, nullptr, nullptr, "", "", "")
                   ? "ok"
                   : "failed";
    }
    if (command.startsWith ("render "))
    {
        const int blocks = juce::jlimit (0, 1000, command.substring (7).trim().getIntValue());
        juce::AudioBuffer<float> buffer (processor.getTotalNumOutputChannels(), 512);
        juce::MidiBuffer midi;
        // The main output's pair of channels first, then one pair per layer.
        std::array<float, 1 + DezeZevirAudioProcessor::numLayers> peaks{};
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            for (size_t pair = 0; pair < peaks.size(); ++pair)
                for (int channel = 2 * (int) pair; channel < 2 * (int) pair + 2; ++channel)
                    if (channel < buffer.getNumChannels())
                        peaks[pair] = std::max (peaks[pair], buffer.getMagnitude (channel, 0, buffer.getNumSamples()));
        }
        auto answer = "rendered " + juce::String (blocks);
        for (const auto peak : peaks)
            answer << " " << juce::String (peak, 6);
        return answer;
    }
    if (command == "size")
        return editor != nullptr
                   ? "size " + juce::String (editor->getWidth()) + "x" + juce::String (editor->getHeight())
                   : juce::String ("failed");
    return "unknown command";
}
} // namespace

int main (int argc, char** argv)
{
    bool holdCatalog = false;
    const auto switches = host::readSwitches (
        argc, argv, "zevir_editor_host",
        "usage: zevir_editor_host [--state FILE] [--hold-catalog]\n"
        "Opens the Deze Zevir editor on $DISPLAY, prints \"root <address>\" and runs until\n"
        "standard input closes. --state FILE restores a saved plug-in state first; --hold-catalog\n"
        "holds the catalog's lock from before it until \"catalog release\". The page comes\n"
        "from $DEZE_TEST_ZEVIR_PAGE_FOLDER and its kit from $DEZE_TEST_KIT_FOLDER when they are set.\n"
        "Commands on standard input: \"save FILE\" (answers \"saved N\"), \"reopen\" (answers\n"
        "\"root ...\"), \"play on\" / \"play off\" (the scene's transport, answers \"ok\"), \"size\"\n"
        "(answers \"size WxH\"), \"param ID VALUE\" (host automation, answers \"ok\"), \"layer N\"\n"
        "(answers \"layer LOADED SECONDS ID\"), \"preview\" (answers \"preview ACTIVE SECONDS GAIN\"),\n"
        "\"chooser PATH|cancel\" (the samples-folder chooser answers PATH, answers \"ok\"), \"load L FILE\"\n"
        "(a sound file into layer L, answers \"ok\"), \"mute L on|off\" (answers \"ok\"), \"render N\"\n"
        "(N blocks of audio at once, answers \"rendered N\" and the highest levels of the main output\n"
        "and each layer's own), \"text ID\" (the host's text of a parameter, answers \"text TEXT\"),\n"
        "\"catalog release\" (answers \"ok\"), \"hold start\" / \"hold read\" (the message\n"
        "thread's longest gap since the start, answers \"ok\" / \"hold MS\").\n",
        [&] (int& i)
        {
            if (std::strcmp (argv[i], "--hold-catalog") != 0)
                return false;
            holdCatalog = true;
            return true;
        });
    if (switches.exitCode >= 0)
        return switches.exitCode;
    host::namePageFolders ("DEZE_TEST_ZEVIR_PAGE_FOLDER");
    host::keepXErrorsNonFatal();

    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<DezeZevirAudioProcessor>();
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    if (holdCatalog)
        catalogHold().hold();
    if (!host::restoreState (*processor, switches.statePath, "zevir_editor_host"))
        return 1;

    auto editor = host::openEditor<Editor> (*processor);
    if (editor == nullptr)
    {
        std::fprintf (stderr, "zevir_editor_host: no editor\n");
        return 1;
    }

    host::runCommandLoop ([&] (const juce::String& command) { return runCommand (*processor, editor, command); });

    catalogHold().release();
    holdWatchSlot().reset();
    host::closeEditor (*processor, editor);
    processor->releaseResources();
    processor.reset();
    return 0;
}
