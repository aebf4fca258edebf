// libFuzzer target: feeds arbitrary bytes to the "Deze Loops" state restore, renders a few
// blocks, then saves the state again. Any crash, sanitizer report, hang or non-finite output
// sample is a fault of setStateInformation.
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "tools/fuzz/StateFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return deze::fuzz::restoreThenSave<DazoVozovaAudioProcessor> (data, size, false);
}
