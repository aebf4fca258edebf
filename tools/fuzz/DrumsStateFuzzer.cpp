// libFuzzer target: feeds arbitrary bytes to the "Deze Drums" state restore, renders a few
// blocks, then saves the state again. Any crash, sanitizer report, hang or non-finite output
// sample is a fault of setStateInformation or of the kit it applies. A reload job a state
// starts ends at the restore that follows (a newer restore supersedes it); its sounds are
// never awaited.
#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "tools/fuzz/StateFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return deze::fuzz::restoreThenSave<DezeKitsAudioProcessor> (data, size, false);
}
