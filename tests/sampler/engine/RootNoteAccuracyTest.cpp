// Root-note accuracy on generated one-shots of known pitch, four kinds, MIDI 28 to 93, at
// 44.1 and 48 kHz, with no title or key to fall back on. The test prints, per kind and rate,
// the share of exact notes from detectRootNote and from aubio's YIN (4096-frame buffer,
// median over the sustained part) as a reference. It fails only when a piano-like or plucked
// sample above 320 Hz comes out an octave or more low.

#include "sampler/engine/RootNoteDetection.h"
#include "tests/sampler/engine/PitchedSampleSignals.h"

#include <aubio/aubio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

using namespace deze::sampler;
using namespace deze::sampler::test;

namespace
{
constexpr int aubioBufferFrames = 4096;

int hzToNote (double hz)
{
    return hz > 0.0 ? (int) std::lround (69.0 + 12.0 * std::log2 (hz / 440.0)) : -1;
}

/** aubio's YIN over 4096-frame buffers from the end of the attack (20 ms) through the first
    0.75 s, the median of its estimates; 0 when it gives none. */
double aubioYinMedianHz (const std::vector<float>& samples, double sampleRate)
{
    struct PitchDeleter
    {
        void operator() (aubio_pitch_t* p) const { del_aubio_pitch (p); }
    };
    struct VectorDeleter
    {
        void operator() (fvec_t* v) const { del_fvec (v); }
    };
    std::unique_ptr<aubio_pitch_t, PitchDeleter> pitch (
        new_aubio_pitch ("yin", aubioBufferFrames, aubioBufferFrames, (uint_t) sampleRate));
    std::unique_ptr<fvec_t, VectorDeleter> in (new_fvec (aubioBufferFrames));
    std::unique_ptr<fvec_t, VectorDeleter> out (new_fvec (1));
    if (pitch == nullptr || in == nullptr || out == nullptr)
        return 0.0;
    aubio_pitch_set_unit (pitch.get(), "Hz");

    std::vector<double> estimates;
    const int end = std::min ((int) samples.size(), (int) (0.75 * sampleRate));
    for (int start = (int) (0.02 * sampleRate); start + aubioBufferFrames <= end; start += aubioBufferFrames)
    {
        std::copy (samples.begin() + start, samples.begin() + start + aubioBufferFrames, in->data);
        aubio_pitch_do (pitch.get(), in.get(), out.get());
        if (out->data[0] > 0.0f)
            estimates.push_back (out->data[0]);
    }
    if (estimates.empty())
        return 0.0;
    std::nth_element (estimates.begin(), estimates.begin() + (long) estimates.size() / 2, estimates.end());
    return estimates[estimates.size() / 2];
}
} // namespace

TEST (RootNoteAccuracy, GeneratedOneShotsAgainstAubioYin)
{
    std::printf (
        "\n| kind | rate | exact (detectRootNote) | exact (aubio YIN) | octave or more low (detectRootNote) |\n");
    std::printf ("|---|---|---|---|---|\n");
    for (const auto kind :
         {PitchedKind::pianoLike, PitchedKind::plucked, PitchedKind::noisyTone, PitchedKind::stiffString})
        for (const double rate : {44100.0, 48000.0})
        {
            int total = 0, exact = 0, aubioExact = 0, octaveLow = 0;
            for (int note = 28; note <= 93; ++note)
            {
                const auto samples = pitchedSamples (kind, note, rate, (int) (1.2 * rate));
                const auto result = detectRootNote (stereoOf (samples), rate, "", "", "");
                const int aubioNote = hzToNote (aubioYinMedianHz (samples, rate));
                ++total;
                exact += result.rootMidiNote == note ? 1 : 0;
                aubioExact += aubioNote == note ? 1 : 0;
                const bool low = result.rootMidiNote <= note - 12;
                octaveLow += low ? 1 : 0;
                const bool mustHold = kind == PitchedKind::pianoLike || kind == PitchedKind::plucked;
                if (mustHold && midiToHz (note) > 320.0 && low)
                    ADD_FAILURE() << pitchedKindName (kind) << " at " << rate << " Hz: note " << note << " came out as "
                                  << result.rootMidiNote << " (" << result.pitchSource << ", " << result.detectedHz
                                  << " Hz)";
            }
            std::printf ("| %s | %.1f kHz | %.1f %% | %.1f %% | %d of %d |\n", pitchedKindName (kind), rate / 1000.0,
                         100.0 * exact / total, 100.0 * aubioExact / total, octaveLow, total);
        }
    std::fflush (stdout);
}

TEST (RootNoteAccuracy, LowPluckedAndStruckTonesHaveNoOctaveError)
{
    // Untitled decaying one-shots from 40 to 320 Hz (MIDI 28 to 75): Karplus-Strong plucks and
    // struck tones of damped partials, harmonic and stretched.
    for (const auto kind : {PitchedKind::plucked, PitchedKind::pianoLike, PitchedKind::stiffString})
        for (const double rate : {44100.0, 48000.0})
            for (int note = 28; note <= 75; ++note)
            {
                const auto result =
                    detectRootNote (stereoOf (pitchedSamples (kind, note, rate, (int) (1.2 * rate))), rate, "", "", "");
                EXPECT_EQ (result.pitchSource, "YIN")
                    << pitchedKindName (kind) << " at " << rate << " Hz, note " << note;
                EXPECT_NEAR (result.rootMidiNote, note, 1)
                    << pitchedKindName (kind) << " at " << rate << " Hz: note " << note << " came out as "
                    << result.rootMidiNote << " (" << result.detectedHz << " Hz)";
            }
}
