#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace deze::ambience
{
/** State of a layer's sample player: loops the trimmed region of the layer's sound,
    transposed and optionally backwards, and hides the loop point with an equal-power
    crossfade of the region's end into its beginning.

    The loop body runs from start + crossfade to the region's end; during its last
    crossfade-length samples the region's first samples fade in, so after the wrap the read
    point continues at start + crossfade without a jump. Backwards, every read point is
    mirrored over the region, which puts the crossfade at the region's start.
*/
struct LayerSamplePlayer
{
    /** Samples played into the loop body; 0 after a load. */
    double position = 0.0;
    /** Normalised read position (0..1), reported as the layer's play position. */
    float playhead = 0.1f;

    /** Writes one stereo output sample and advances the loop.

        buffer: the layer's sound (first channel, and the second when present).
        sourceRate/hostRate: Hz; the pitch ratio includes sourceRate / hostRate (a host rate
        taken as at least 8000), so every sound plays at its own rate. trimStart/trimEnd: fractions of the sound
       (trimStart limited to 0.88, trimEnd raised to at least trimStart + 0.08). pitchSemitones: the caller's total
        transposition, limited to +-36. A sound of fewer than 64 samples gives silence and
        changes nothing.

        Audio thread (block processing) or the stem render's thread, with the layer held
        by the caller; never allocates or blocks.
    */
    void process (const juce::AudioBuffer<float>& buffer, double sourceRate, double hostRate, double trimStart,
                  double trimEnd, double pitchSemitones, bool reverse, float& outLeft, float& outRight) noexcept;
};
} // namespace deze::ambience
