// libFuzzer target: feeds arbitrary bytes to the "Deze Drums" state restore, renders a few
// blocks, then saves the state again. Any crash, sanitizer report, hang or non-finite output
// sample is a fault of setStateInformation or of the kit it applies. A mutated state can name
// any address, so downloads go to a closed local port; the reload jobs a state starts fail
// fast there, and each input waits for them to end, so that neither the leak check between
// inputs nor the process's exit meets a job still running.
#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "tools/fuzz/StateFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return deze::fuzz::restoreThenSave<DezeKitsAudioProcessor> (
        data, size, true, [] (const DezeKitsAudioProcessor& p) { return !p.loadGate.busy(); });
}
