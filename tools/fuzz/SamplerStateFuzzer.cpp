// libFuzzer target: feeds arbitrary bytes to the "Deze Sampler" state restore, renders a few
// blocks with a note, then saves the state again. Any crash, sanitizer report, hang or
// non-finite output sample is a fault of setStateInformation or of the values it applies. A
// mutated state can name any address, so downloads go to a closed local port; the restore
// jobs a state starts fail fast there, and each input waits for them to end, so that the
// leak check between inputs never sees the memory of a job still running.
#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "tools/fuzz/StateFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return deze::fuzz::restoreThenSave<DezeSamplerAudioProcessor> (
        data, size, true,
        [] (const DezeSamplerAudioProcessor& p)
        { return p.layerRestoresFinished.load() == p.layerRestoresStarted.load(); });
}
