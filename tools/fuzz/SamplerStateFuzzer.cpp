// libFuzzer target: feeds arbitrary bytes to the "Deze Sampler" state restore, renders a few
// blocks with a note, then saves the state again. Any crash, sanitizer report, hang or
// non-finite output sample is a fault of setStateInformation or of the values it applies.
// Restore jobs a state may start end with the restore that follows (a newer restore
// supersedes them); their sounds are never awaited. A mutated state can name any address, so
// downloads go to a closed local port.
#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "tools/fuzz/StateFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return deze::fuzz::restoreThenSave<DezeSamplerAudioProcessor> (data, size, true);
}
