/*
 * Renders a single hit offline, sample by sample, into a new stereo buffer. Speed, buffer length
 * and the played region are fixed first; the loop then reads the sound by linear interpolation,
 * advances the position, and applies filter, drive, envelope and volume. The envelope, modulation,
 * filter and drive units are local, so each call starts fresh and shares no state with live
 * voices.
 */
#include "drums/engine/LaneHitRender.h"

#include "drums/engine/DrumVoiceUnits.h"

#include <algorithm>
#include <cmath>

namespace deze::drums
{
double laneHitRenderRate (double sourceRate) noexcept
{
    return sourceRate > 8000.0 ? sourceRate : 44100.0;
}

juce::AudioBuffer<float> renderLaneHit (const juce::AudioBuffer<float>& sound, double sourceRate,
                                        const LaneHitSettings& s)
{
    const double r = laneHitRenderRate (sourceRate);
    const int frames = sound.getNumSamples();
    if (frames < 3 || sound.getNumChannels() < 1)
        return {};

    // Combines pitch with the rate difference: 12 semitones on a 48000 Hz sound give 2, while an
    // unpitched 4000 Hz sound rendered at 44100 advances about 0.09 frames per sample.
    const double speed = std::exp2 (((double) s.pitchSemitones + 0.01 * (double) s.fineCents) / 12.0) *
                         (sourceRate > 0.0 ? sourceRate / r : 1.0);
    // 44100 frames at speed 2 need 22050 samples, plus 1024 spare.
    const double natural = std::ceil ((double) frames / std::max (speed, 0.15)) + 1024.0;
    const int maximumFrames = natural < 256.0 ? 256 : (int) std::min (std::floor (20.0 * r), natural);

    juce::AudioBuffer<float> out (2, maximumFrames);
    out.clear();

    const double start = std::clamp ((double) s.sampleStart, 0.0, 0.96);
    // The region keeps a minimum length even when the points cross: start 0.9 with end 0.5 plays
    // to 0.915.
    const double end = std::max (start + 0.015, std::min ((double) s.sampleEnd, 1.0));
    const double last = (double) (frames - 1);
    double position = s.reverse ? (1.0 - start) * last : start * last;
    const double endPosition = s.reverse ? (1.0 - end) * last : end * last;

    float attack = s.attackMs;
    // A start inside the sound may land on a non-zero sample, which would click without a short
    // rise. The negated test also replaces an attack that is not a number.
    if (start > 0.001 && !(attack >= 1.2f))
        attack = 1.2f;
    AhdEnvelope envelope;
    envelope.trigger (r, attack, s.holdMs, s.decayMs);
    ModLfo modulation;
    StereoSvf filter;
    VoiceDrive drive;

    const double fade = std::max (0.002 * r, 24.0);
    const bool modulating = s.modTarget != 0 && std::abs (s.modDepth) > 0.001f;
    const float* sourceLeft = sound.getReadPointer (0);
    const float* sourceRight = sound.getReadPointer (sound.getNumChannels() > 1 ? 1 : 0);
    float* outLeft = out.getWritePointer (0);
    float* outRight = out.getWritePointer (1);

    int written = 0;
    while (written < maximumFrames)
    {
        const bool inside =
            s.reverse ? (position > endPosition && position >= 0.0) : (position < endPosition && position < last);
        if (!inside)
            break;

        float env = envelope.next();
        if (!envelope.isActive())
            break;
        if (end < 0.999)
        {
            // Dividing by the speed turns source frames into output samples, so the fade lasts as
            // long at any unmodulated pitch. At 48000 Hz it spans 96 samples, and 48 remaining
            // samples give half level.
            const double remaining = std::abs (endPosition - position) / std::max (speed, 0.05);
            if (remaining < fade)
                env *= (float) std::clamp (remaining / fade, 0.0, 1.0);
        }

        // Held to the second-last frame, because the interpolation also reads frame i + 1.
        const int i = std::clamp ((int) position, 0, frames - 2);
        const auto f = (float) (position - (double) i);
        float left = sourceLeft[i] + (sourceLeft[i + 1] - sourceLeft[i]) * f;
        float right = sourceRight[i] + (sourceRight[i + 1] - sourceRight[i]) * f;

        float mod = 0.0f;
        if (modulating)
            mod =
                modulation.next (r, s.modShape, s.modRateHz, (std::abs (left) + std::abs (right)) * 0.5f) * s.modDepth;
        double step = speed;
        if (s.modTarget == 2)
            step *= std::exp2 ((double) mod);
        position = s.reverse ? position - step : position + step;

        if (s.filterEnabled)
        {
            // A modulation of 0.5 is two octaves here, so 1000 Hz becomes 4000 Hz.
            const float cutoff = s.modTarget == 1
                                     ? std::clamp (s.filterCutoffHz * std::exp2 (4.0f * mod), 20.0f, 20000.0f)
                                     : s.filterCutoffHz;
            filter.process (left, right, r, s.filterMode, cutoff, s.filterResonance);
        }
        if (s.driveMode != 0)
            drive.process (left, right, s.driveMode, s.driveAmount, s.driveMix);

        outLeft[written] = std::clamp (s.volume * env * left, -0.99f, 0.99f);
        outRight[written] = std::clamp (s.volume * env * right, -0.99f, 0.99f);
        ++written;
    }

    out.setSize (2, written, true);
    return out;
}
} // namespace deze::drums
