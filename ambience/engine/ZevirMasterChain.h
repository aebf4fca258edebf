#pragma once

#include "ambience/engine/AmbienceDsp.h"
#include "suite/dsp/SuiteReverb.h"

#include <cstdint>
#include <vector>

namespace deze::ambience
{
/** The master bus of "Deze Zevir", after the layers' morph mix: a tape stage (wow and
    flutter, saturation and a darkening shelf, all scaled by the tape age), the suite reverb,
    stereo width, master volume, a soft-knee peak limiter and a hard ceiling at 0.96605.

    Threads: prepare, reset and restart run on the thread that prepares the processor (or a stem
    render's worker) while no audio is processed; prepare allocates and may read
    impulse-response files. process runs on the audio thread (or the stem render's worker),
    per sample, without locks or allocation. */
struct ZevirMasterChain
{
    /** The limiter's ceiling and the hard clamp after it. */
    static constexpr float kCeiling = 0.96605f;

    std::vector<float> tapeLineLeft, tapeLineRight;
    std::int32_t writeIndex = 0;
    double slowPhase = 0.0, fastPhase = 0.0; // wow at 0.52 Hz, flutter at 5.7 Hz
    SvfCoefficients tapeShelf;
    std::int32_t shelfCountdown = 0;
    SuiteReverb reverb;
    float envelope = 0.0f;                      // limiter peak follower
    float normTapeAge = -1.0f, tapeNorm = 1.0f; // the tape's saturation make-up for that tape age
    double sampleRate = 44100.0;

    /** Empty tape lines, phases and states 0, the shelf passing through, reverb at its
        44.1 kHz defaults. */
    ZevirMasterChain() = default;

    /** The reverb's size, which the chain never changes. */
    static constexpr float kReverbSize = 0.78f;

    /** Rate = max(rate, 8000); tape lines of max(512, 0.05 fs) samples of silence; index,
        phases, shelf and limiter state 0; prepares the reverb. Allocates.

        With steadyReverb the convolution modes also run the far part of their response in
        long partitions on a worker thread of their own (SuiteReverb::prepareSteadySize: the
        size never changes here), which takes most of their multiply-adds off the thread that
        calls process; the output is the same within float rounding. Starts that thread:
        the live processor's prepare only (a stem render keeps all its work on its own
        thread). */
    void prepare (double rate, bool steadyReverb = false);

    /** Clears the tape lines, the shelf and the reverb and the limiter; the write index and
        the modulation phases keep their values. */
    void reset() noexcept;

    /** Back to the state prepare leaves at the rate and reverb it was prepared with: reset,
        then the write index, the modulation phases and the shelf's countdown at 0. Neither
        allocates nor rebuilds the reverb's responses (their transforms are most of what
        prepare costs). */
    void restart() noexcept;

    /** One stereo sample in place. tapeAge 0..1 (the stage is left out at 0.005 or less),
        reverbAmount 0..1 (the master shimmer mix), stereoWidth 0..2 (1 unchanged, 0 mono),
        masterVolume 0..1.5, reverbMode 0..5. Returns the right output sample. */
    float process (float& left, float& right, float tapeAge, float reverbAmount, float stereoWidth, float masterVolume,
                   int reverbMode) noexcept;
};
} // namespace deze::ambience
