// libFuzzer target: feeds arbitrary bytes to the "Deze Zevir" state restore, renders a few
// blocks, then saves the state again. Any crash, sanitizer report, hang or non-finite output
// sample is a fault of setStateInformation or of the scene it applies. A mutated state can
// name any address, so downloads go to a closed local port; the reload jobs a state starts
// fail fast there, and each input waits for them to end, so that the leak check between
// inputs never sees the memory of a job still running.
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "tools/fuzz/StateFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return deze::fuzz::restoreThenSave<DezeZevirAudioProcessor> (
        data, size, true,
        [] (const DezeZevirAudioProcessor& p)
        { return p.layerReloadsFinished.load() == p.layerReloadsStarted.load(); });
}
