// libFuzzer target: feeds arbitrary bytes to the sound decoder every lane and the audition
// voice load through (all of JUCE's basic formats, the AIFF header guard, the MP3 delay
// header), then resamples what came out as a loop. Any crash, sanitizer report, hang or
// oversized allocation is a fault of the decoder.
#include "loops/engine/lane/SoundDecoder.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto* formats = []
    {
        auto* manager = new juce::AudioFormatManager(); // never destroyed: libFuzzer leaves through exit()
        manager->registerBasicFormats();
        return manager;
    }();

    deze::loops::DecodedSound sound;
    // Resampling costs what its output holds: only outputs of up to 2^18 frames are made here,
    // so one input stays well inside the time-out.
    if (deze::loops::decodeSound (*formats, data, size, sound) &&
        sound.audio.getNumSamples() * (48000.0 / sound.sampleRate) <= (double) (1 << 18))
        deze::loops::resampleSound (sound.audio, sound.sampleRate, 48000.0, true);
    return 0;
}
