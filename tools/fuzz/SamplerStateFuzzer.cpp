// libFuzzer target: feeds arbitrary bytes to the "Deze Sampler" state restore, renders a few
// blocks with a note, then saves the state again. Any crash, sanitizer report, hang or
// non-finite output sample is a fault of setStateInformation or of the values it applies.
#include "sampler/plugin/DezeSamplerAudioProcessor.h"
#include "tools/fuzz/StateFuzzHarness.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    return deze::fuzz::restoreThenSave<DezeSamplerAudioProcessor> (data, size, false);
}
