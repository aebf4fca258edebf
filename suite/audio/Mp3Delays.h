#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstddef>

namespace deze
{
/** Encoder delay and padding written in an MP3's "Xing"/"Info" frame, in samples at the
    file's rate.
*/
struct Mp3EncoderDelay
{
    int delay = 0;
    int padding = 0;
    /** Frames of audio the header counts (the header frame itself excluded); 0 = not given. */
    juce::int64 frames = 0;
    int samplesPerFrame = 1152;
};

/** Samples JUCE's MP3 decoder puts before the first sample it was given, on top of the
    encoder's own delay (measured against files whose header names their delay).
*/
constexpr int mp3DecoderDelaySamples = 529;

/** Reads the encoder delay of an MP3's first frame when it is a "Xing"/"Info" frame with a
    LAME-style tag (skipping an ID3v2 tag before it). False when there is none. Any thread;
    pure.
*/
bool readMp3EncoderDelay (const void* data, std::size_t size, Mp3EncoderDelay& result);

/** Cuts the decoder's own delay from the start of `audio`, decoded from the MP3 `data`,
    always: it is there whether or not the file says anything about itself. When the file
    names its encoder delay and padding, those are cut as well (the delay at the start, the
    padding at the end). True when the header named them; `audio` is left as decoded when it
    is too short to hold more than the delays. Loading threads; allocates.
*/
bool removeMp3Delays (const void* data, std::size_t size, juce::AudioBuffer<float>& audio);

/** The encoder delay LAME (and the encoders built on it) puts before the first sample of
    every MP3 it writes, at any rate. */
constexpr int lameEncoderDelaySamples = 576;

/** For an MP3 whose header names no encoder delay (after removeMp3Delays): cuts the leading
    stretch in which every channel stays quiet, at most lameEncoderDelaySamples long, so a
    sound that begins with silence keeps all of its own. Quiet is below -60 dB and below a
    tenth of the loudest sample of the delay and the frame after it: the pre-echo an attack
    leaks ahead of itself into the delay goes with the delay, and so does a whole delay whose
    loudest sample stays under half of the loudest of the frame after it (a loud leak, at low
    bit rates). Loading threads; allocates when it cuts.
*/
void trimUnnamedEncoderDelay (juce::AudioBuffer<float>& audio);

/** Both of the above: every MP3's delays cut as far as its bytes tell them, so it starts
    where its source did. Loading threads; allocates. */
inline void removeMp3DelaysOrLead (const void* data, std::size_t size, juce::AudioBuffer<float>& audio)
{
    if (!removeMp3Delays (data, size, audio))
        trimUnnamedEncoderDelay (audio);
}

/** For `audio`, just decoded by `reader` from `bytes`: an MP3's delays cut by
    removeMp3DelaysOrLead, so the sound starts where its WAV does; the sound of any other
    format is left exactly as decoded. The sampler, Zevir and Drums call it after every decode. Loading
    threads; allocates when it cuts. */
void removeDecodedMp3Delays (const juce::AudioFormatReader& reader, const juce::MemoryBlock& bytes,
                             juce::AudioBuffer<float>& audio);
} // namespace deze
