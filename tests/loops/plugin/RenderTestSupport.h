#pragma once

#include "tests/loops/plugin/LaneTestSupport.h"

namespace deze::test
{
/** A host transport the tests move by hand: tempo, time signature, position in quarter
    notes and the playing flag. The position is computed from the samples played since the
    last tempo change or jump, as hosts do, so it does not drift over long runs. With
    `hasPosition` false it reports nothing.
*/
class TestPlayHead : public juce::AudioPlayHead
{
public:
    bool playing = false;
    bool hasPosition = true;
    int numerator = 4, denominator = 4;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (!hasPosition)
            return {};
        PositionInfo info;
        info.setBpm (tempo);
        info.setTimeSignature (TimeSignature{numerator, denominator});
        info.setPpqPosition (ppq());
        info.setIsPlaying (playing);
        return info;
    }

    double ppq() const { return segmentPpq + (double) segmentSamples / rate * tempo / 60.0; }
    double bpm() const { return tempo; }

    void jumpTo (double newPpq)
    {
        segmentPpq = newPpq;
        segmentSamples = 0;
    }

    void setBpm (double newBpm)
    {
        jumpTo (ppq());
        tempo = newBpm;
    }

    void advance (int samples)
    {
        if (playing)
            segmentSamples += samples;
    }

    double rate = 44100.0;

private:
    double tempo = 120.0;
    double segmentPpq = 0.0;
    juce::int64 segmentSamples = 0;
};

/** A prepared processor with the test transport and a buffer of all ten output channels
    (main, then lanes 1 to 4). `run` renders blocks and moves the transport after each.
*/
struct RenderRig
{
    RenderRig (double sampleRate, int blockSize)
        : rate (sampleRate)
        , block (blockSize)
        , buffer (10, blockSize)
    {
        head.rate = rate;
        processor.prepareToPlay (rate, block);
        processor.setPlayHead (&head);
    }

    ~RenderRig() { processor.setPlayHead (nullptr); }

    void run (int blocks = 1)
    {
        for (int b = 0; b < blocks; ++b)
        {
            processor.processBlock (buffer, midi);
            head.advance (block);
        }
    }

    /** Renders `blocks` blocks and returns the chosen channels one after the other. */
    juce::AudioBuffer<float> capture (int blocks, int firstChannel = 0, int channels = 2)
    {
        juce::AudioBuffer<float> out (channels, blocks * block);
        for (int b = 0; b < blocks; ++b)
        {
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < channels; ++ch)
                out.copyFrom (ch, b * block, buffer, firstChannel + ch, 0, block);
            head.advance (block);
        }
        return out;
    }

    double rate;
    int block;
    DazoVozovaAudioProcessor processor;
    TestPlayHead head;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

/** A loop of `beats` beats at `bpm` whose samples are a constant `level` (a step that shows
    exactly where it starts) or, with `toneHz` > 0, a sine of that frequency. */
inline void placeSoundingLoop (deze::loops::Lane& lane, double rate, double bpm, double beats, float level,
                               double toneHz = 0.0)
{
    const int samples = (int) std::lround (beats * 60.0 / bpm * rate);
    placeLoop (lane, samples, bpm, beats, rate);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < samples; ++i)
            lane.audio.setSample (
                ch, i, toneHz > 0.0 ? level * (float) std::sin (2.0 * 3.141592653589793 * toneHz * i / rate) : level);
}

/** A loop of `beats` beats at `bpm` that is silent but for a click at the start of every
    beat: a 2 ms burst of 3 kHz under a raised-cosine envelope, short enough to time to a
    fraction of a millisecond and stretched cleanly. */
inline juce::AudioBuffer<float> makeClickLoop (double rate, double bpm, double beats, float level = 0.5f)
{
    const int samples = (int) std::lround (beats * 60.0 / bpm * rate);
    const int burst = (int) std::lround (0.002 * rate);
    juce::AudioBuffer<float> audio (2, samples);
    audio.clear();
    for (int beat = 0; beat < (int) beats; ++beat)
    {
        const int first = (int) std::lround (beat * 60.0 / bpm * rate);
        for (int i = 0; i < burst && first + i < samples; ++i)
        {
            const double envelope = std::sin (3.141592653589793 * (i + 0.5) / burst);
            const auto x =
                (float) (level * envelope * envelope * std::sin (2.0 * 3.141592653589793 * 3000.0 * i / rate));
            audio.setSample (0, first + i, x);
            audio.setSample (1, first + i, x);
        }
    }
    return audio;
}

/** Where a click's energy is centred, in samples after its beat (the burst's middle). */
inline double clickCentre (double rate)
{
    return ((double) std::lround (0.002 * rate) - 1.0) / 2.0;
}

inline void placeClickLoop (deze::loops::Lane& lane, double rate, double bpm, double beats, float level = 0.5f)
{
    placeLoop (lane, (int) std::lround (beats * 60.0 / bpm * rate), bpm, beats, rate);
    lane.audio.makeCopyOf (makeClickLoop (rate, bpm, beats, level));
}

/** The time of the click heard in channel `ch` within `halfWindow` samples of `around`: the
    centre of its energy (a stretcher spreads a click over its window, about evenly on both
    sides). NaN when the window leaves the buffer or holds no sound. */
inline double clickTime (const juce::AudioBuffer<float>& audio, int ch, double around, double halfWindow)
{
    const auto first = (int) std::ceil (around - halfWindow);
    const auto last = (int) std::floor (around + halfWindow);
    if (first < 0 || last >= audio.getNumSamples())
        return std::numeric_limits<double>::quiet_NaN();
    double energy = 0.0, moment = 0.0;
    for (int i = first; i <= last; ++i)
    {
        const double x = audio.getSample (ch, i);
        energy += x * x;
        moment += x * x * i;
    }
    return energy > 1.0e-9 ? moment / energy : std::numeric_limits<double>::quiet_NaN();
}

// Frequency from the first and last rising zero crossings (interpolated) of a span.
inline double frequencyOf (const juce::AudioBuffer<float>& audio, int ch, int from, int to, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = std::max (1, from); i < to; ++i)
    {
        const float a = audio.getSample (ch, i - 1), b = audio.getSample (ch, i);
        if (a < 0.0f && b >= 0.0f)
        {
            const double t = (i - 1) + a / (a - b);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

/** First sample of channel `ch` whose magnitude exceeds `threshold`; -1 when none. */
inline int firstSound (const juce::AudioBuffer<float>& audio, int ch, float threshold = 1.0e-4f)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (std::abs (audio.getSample (ch, i)) > threshold)
            return i;
    return -1;
}
} // namespace deze::test
