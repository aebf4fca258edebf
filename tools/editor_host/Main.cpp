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
//   browser      how often the web view's browser process was started again after it ended,
//                and whether the window says so now          -> "browser restarts <n> notice <0|1>"
//   pointer X Y  moves the X pointer to (X, Y) of the editor's window      -> "ok"
//   down, up     the left button pressed or released where the pointer is   -> "ok"
//   keys A+B     a key chord by key symbol names, e.g. "Control_L+a"        -> "ok"
//   type TEXT    TEXT typed on the keyboard                                 -> "ok"
// The input commands send real X events (XTEST), as a person's pointer and keyboard would.

#include "loops/editor/DazoVozovaAudioProcessorEditor.h"
#include "loops/library/SoundFiles.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "tools/editor_host/EditorHostKit.h"
#include "tools/editor_host/XTestInput.h"

#include "tools/editor_host/NonFatalXErrors.h"

namespace host = deze::editorhost;

using Editor = DazoVozovaAudioProcessorEditor;

int main (int argc, char** argv)
{
    const auto switches = host::readSwitches (
        argc, argv, "loops_editor_host",
        "usage: loops_editor_host [--state FILE]\n"
        "Opens the Deze Loops editor on $DISPLAY, prints \"root <address>\" and runs until\n"
        "standard input closes. The page comes from $DAZO_VOZOVA_UI_DIR or the usual places, its kit\n"
        "from $DEZE_TEST_KIT_FOLDER when set.\n"
        "--state FILE restores a saved plug-in state before the editor opens.\n"
        "Commands on standard input: \"save FILE\" (the plug-in's state, answers \"saved N\"),\n"
        "\"reopen\" (a new editor after the sound byte cache is emptied, answers \"root ...\"),\n"
        "\"browser\" (restarts of the web view's browser process, answers \"browser restarts N notice 0|1\"),\n"
        "\"pointer X Y\", \"down\", \"up\", \"keys A+B\", \"type TEXT\" (real X input in the editor's window).\n");
    if (switches.exitCode >= 0)
        return switches.exitCode;
    host::namePageFolders (nullptr);

    host::keepXErrorsNonFatal();
    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<DazoVozovaAudioProcessor>();
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
    if (!host::restoreState (*processor, switches.statePath, "loops_editor_host"))
        return 1;

    auto editor = host::openEditor<Editor> (*processor);
    if (editor == nullptr)
    {
        std::fprintf (stderr, "loops_editor_host: no editor\n");
        return 1;
    }

    host::XTestInput input;
    host::runCommandLoop (
        [&] (const juce::String& command) -> juce::String
        {
            if (command.startsWith ("save "))
                return host::saveState (*processor, command.fromFirstOccurrenceOf ("save ", false, false).trim());
            if (command == "reopen")
            {
                host::closeEditor (*processor, editor);
                deze::loops::SoundByteCache::forModule().clear();
                editor = host::openEditor<Editor> (*processor);
                return editor != nullptr ? juce::String() : juce::String ("failed");
            }
            if (command == "browser" && editor != nullptr && editor->getBrowser() != nullptr)
                return "browser restarts " + juce::String (editor->getBrowser()->getBrowserRestartCount()) +
                       " notice " + (editor->getBrowser()->isShowingBrowserRestart() ? "1" : "0");
            if (auto answer = input.run (command, editor.get()); answer.isNotEmpty())
                return answer;
            return "unknown command";
        });

    host::closeEditor (*processor, editor);
    processor->releaseResources();
    processor.reset();
    return 0;
}
