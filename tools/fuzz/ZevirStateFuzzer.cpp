// libFuzzer target: feeds arbitrary bytes to the "Deze Zevir" state restore, renders a few
// blocks, then saves the state again. Any crash, sanitizer report, hang or non-finite output
// sample is a fault of setStateInformation or of the scene it applies. Reload jobs a state
// may start end with the restore that follows (a newer restore supersedes them); their
// sounds are never awaited. A mutated state can name any address, so downloads go to a
// closed local port.
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "tools/fuzz/StateFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return deze::fuzz::restoreThenSave<DezeZevirAudioProcessor> (data, size, true);
}
