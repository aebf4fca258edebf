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

/** First sample of channel `ch` whose magnitude exceeds `threshold`; -1 when none. */
inline int firstSound (const juce::AudioBuffer<float>& audio, int ch, float threshold = 1.0e-4f)
{
    for (int i = 0; i < audio.getNumSamples(); ++i)
        if (std::abs (audio.getSample (ch, i)) > threshold)
            return i;
    return -1;
}
} // namespace deze::test
