#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace deze::drums
{
/** The voice settings of one lane as the processed lane export uses them (effective pad
    values where a pad has a host parameter). */
struct LaneHitSettings
{
    float pitchSemitones = 0.0f, fineCents = 0.0f, volume = 1.0f;
    float sampleStart = 0.0f, sampleEnd = 1.0f;
    bool reverse = false;
    float attackMs = 0.5f, holdMs = 25.0f, decayMs = 4500.0f;
    bool filterEnabled = false;
    int filterMode = 0;
    float filterCutoffHz = 18000.0f, filterResonance = 0.15f;
    int driveMode = 0;
    float driveAmount = 0.0f, driveMix = 1.0f;
    int modTarget = 0, modShape = 0;
    float modRateHz = 2.0f, modDepth = 0.0f;
};

/** The rate a processed hit of a sound at `sourceRate` renders at: the sound's own rate above
    8000 Hz, else 44100 Hz (the envelope and filters need a usable rate; the sound is then
    read at its own rate, as a live voice reads it). */
double laneHitRenderRate (double sourceRate) noexcept;

/** One hit of a lane sound (at `sourceRate`) through the lane's own voice processing at
    laneHitRenderRate: pitch, start and end points (reversed when asked), the attack-hold-decay
    envelope (an attack of at least 1.2 ms when the start is past 0.1 %), a fade of 2 ms (at
    least 24 samples) into an end point before 99.9 %, the modulation, filter and drive, then
    the volume, each sample held to +/-0.99. Stops when the envelope ends or the region is
    played, after at most 20 s. Pan, sends, velocity, loudness gain and the master play no
    part. The result holds exactly the frames produced (two channels). Any thread;
    allocates. */
juce::AudioBuffer<float> renderLaneHit (const juce::AudioBuffer<float>& sound, double sourceRate,
                                        const LaneHitSettings& settings);
} // namespace deze::drums
