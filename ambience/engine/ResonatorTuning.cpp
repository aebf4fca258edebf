/*
 * Works out the centre frequencies and levels of a 24-band resonator bank, from tuning settings,
 * from fixed presets or from a recorded sound. resonatorFrequencies is the base: the chord presets
 * sample a tone curve at its untuned grid, and the sound analysis places its measuring filters on
 * its tuned output. A silent sound falls back to one of the fixed curves. The functions share no
 * mutable state and write through plain pointers, so callers must supply 24 frequencies or levels
 * and four bands.
 */
#include "ambience/engine/ResonatorTuning.h"

#include "ambience/engine/ZevirLayer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace deze::ambience
{
static_assert (kResonatorCount == numResonators, "the tuning and the layer record size the bank alike");

namespace
{
constexpr double kPi = 3.14159265358979323846;

// Only the first count entries are meaningful; shorter scales leave the rest of the seven
// zero-filled.
struct Scale
{
    int count;
    std::array<int, 7> pitchClasses;
};

// Pitch classes above the root for scale modes 1..6.
constexpr std::array<Scale, 6> kScales{{
    {6, {0, 2, 4, 6, 8, 10}}, // whole tone
    {5, {0, 2, 3, 7, 10}},
    {5, {0, 3, 5, 7, 10}},       // minor pentatonic
    {5, {0, 2, 4, 7, 9}},        // major pentatonic
    {2, {0, 7}},                 // root and fifth
    {7, {0, 2, 3, 5, 7, 8, 10}}, // natural minor
}};

bool scaleHas (const Scale& scale, int pitchClass)
{
    for (int i = 0; i < scale.count; ++i)
        if (scale.pitchClasses[(size_t) i] == pitchClass)
            return true;
    return false;
}

int wrapPitchClass (int value)
{
    // The remainder keeps the sign of value in C++, so -1 % 12 is -1; adding 12 and wrapping again
    // gives 11.
    return ((value % 12) + 12) % 12;
}

/** 55 Hz to 14080 Hz in 23 equal steps of 8/23 octave. */
double gridFrequency (int i)
{
    return 55.0 * std::pow (2.0, 8.0 * i / 23.0);
}

float mono (const juce::AudioBuffer<float>& buffer, int sample)
{
    const float left = buffer.getSample (0, sample);
    const float right = buffer.getNumChannels() > 1 ? buffer.getSample (1, sample) : left;
    return 0.5f * (left + right);
}

// Writes only the listed indices, so the caller has to clear the other levels first.
void setLevels (float* levels, std::initializer_list<std::pair<int, float>> values)
{
    for (const auto& [index, value] : values)
        levels[index] = value;
}
} // namespace

void resonatorFrequencies (int scaleMode, int scaleRoot, double transposeSemitones, double sampleRate,
                           float* frequencies)
{
    // The limit stays below half the sample rate: 48000 Hz gives 16800, 22050 Hz gives about
    // 10253. Raising the rate to at least 8000 also keeps maxF above the 28 Hz lower bound, which
    // std::clamp requires.
    const double maxF = std::min (0.465 * std::max (sampleRate, 8000.0), 16800.0);
    const double t = std::clamp (transposeSemitones, -36.0, 36.0);
    const int root = wrapPitchClass (scaleRoot);

    if (scaleMode == 7)
    {
        // Root 9 (A) gives 55 Hz untransposed and root 0 gives about 32.7 Hz. At the lowest base,
        // 27.5 Hz, the first harmonic is lifted to 28 by the clamp below.
        const double base = std::clamp (55.0 * std::pow (2.0, (root - 9 + t) / 12.0), 27.5, 440.0);
        for (int i = 0; i < kResonatorCount; ++i)
            frequencies[i] = (float) std::clamp ((i + 1) * base, 28.0, maxF);
        return;
    }

    // Values outside the handled modes are pulled in: negative ones use the untuned grid, those
    // above 7 use natural minor.
    const int mode = std::clamp (scaleMode, 0, 6);
    for (int i = 0; i < kResonatorCount; ++i)
    {
        const double grid = gridFrequency (i);
        if (mode == 0)
        {
            frequencies[i] = (float) std::clamp (grid * std::pow (2.0, t / 12.0), 28.0, maxF);
            continue;
        }

        const auto& scale = kScales[(size_t) (mode - 1)];
        // Converts to a fractional MIDI note, where 440 Hz is 69. The lowest grid point, 55 Hz,
        // becomes 33 before transposing.
        const double note = 12.0 * std::log2 (grid / 440.0) + 69.0 + t;
        // The widest gap between neighbouring notes in the table is 7 semitones (root to fifth),
        // so searching 8 either way always finds a scale note. A table with wider gaps would need
        // a wider search. Neighbouring grid points are about 4.17 semitones apart, so in the
        // sparse scale two bands can land on the same note.
        const long nearest = std::lround (note);
        double chosen = note;
        double bestDistance = 1.0e9;
        // Ascending with a strict comparison: the lower note wins a tie.
        for (long j = nearest - 8; j <= nearest + 8; ++j)
        {
            if (!scaleHas (scale, wrapPitchClass ((int) (j - root))))
                continue;
            const double distance = std::abs ((double) j - note);
            // For example, note 33 in the whole tone scale on C is one semitone from both 32 and
            // 34; 32 is met first and stays, giving about 51.9 Hz.
            if (distance < bestDistance)
            {
                bestDistance = distance;
                chosen = (double) j;
            }
        }
        // The clamp follows the snapping, so a band held at either limit need not sit on a scale
        // note.
        frequencies[i] = (float) std::clamp (440.0 * std::pow (2.0, (chosen - 69.0) / 12.0), 28.0, maxF);
    }
}

void curvePresetLevels (int preset, float* levels)
{
    if (preset < 1 || preset > 6)
        return;

    // Several presets below set only some bands and rely on the others being zero.
    std::fill (levels, levels + kResonatorCount, 0.0f);
    switch (preset)
    {
        case 1:
            std::fill (levels, levels + kResonatorCount, 0.75f);
            break;
        case 3:
        {
            // Fills bands 14 to 21 with the peak at band 17, the band analyseBandLevels reports as
            // the peak when it falls back to this preset.
            constexpr std::array<float, 8> upper{0.14f, 0.48f, 0.82f, 0.94f, 0.92f, 0.84f, 0.62f, 0.28f};
            std::copy (upper.begin(), upper.end(), levels + 14);
            break;
        }
        case 4:
            setLevels (levels, {{2, 0.72f}, {5, 0.82f}, {8, 0.9f}, {11, 0.92f}, {14, 0.86f}, {17, 0.78f}, {20, 0.64f}});
            break;
        case 5:
        {
            // The low group covers bands 0 to 4 and the high group 17 to 23, ending exactly at the
            // last band; a longer high table would write past the array.
            constexpr std::array<float, 5> low{0.88f, 0.92f, 0.84f, 0.62f, 0.26f};
            constexpr std::array<float, 7> high{0.18f, 0.46f, 0.76f, 0.88f, 0.92f, 0.86f, 0.74f};
            std::copy (low.begin(), low.end(), levels);
            std::copy (high.begin(), high.end(), levels + 17);
            break;
        }
        case 6:
            // Even bands fall from 0.9 at band 0 to 0.504 at band 22, and odd bands stay silent.
            for (int i = 0; i < kResonatorCount; i += 2)
                levels[i] = std::clamp (0.9f - 0.018f * (float) i, 0.35f, 0.92f);
            break;
        default: // preset 2: all silent
            break;
    }
}

void formantBands (int preset, double transposeSemitones, FilterBand* bands)
{
    if (preset < 1 || preset > 5)
        return;

    struct Preset
    {
        std::array<double, 4> values; // semitones above 220 Hz for chords, Hz for formants
        std::array<float, 4> gainDb;
        float q;
    };
    static constexpr std::array<Preset, 5> presets{{
        {{0, 3, 7, 14}, {11.5f, 11.5f, 11.5f, 11.5f}, 14.0f},
        {{0, 7, 12, 19}, {11.0f, 11.0f, 11.0f, 11.0f}, 13.0f},
        {{0, 5, 7, 12}, {11.5f, 11.5f, 11.5f, 11.5f}, 13.5f},
        {{730, 1090, 2440, 3400}, {13.0f, 11.0f, 9.0f, 7.5f}, 10.5f},
        {{450, 800, 2600, 3300}, {13.5f, 11.5f, 7.5f, 6.5f}, 11.0f},
    }};

    const auto& p = presets[(size_t) (preset - 1)];
    const bool chord = preset <= 3;
    const double r12 = std::pow (2.0, std::clamp (transposeSemitones, -36.0, 36.0) / 12.0);
    // Formants move by half the transpose: +12 semitones doubles the chord frequencies but scales
    // formants by about 1.41, taking 730 Hz to about 1032 Hz.
    const double r24 = std::pow (2.0, std::clamp (transposeSemitones, -24.0, 24.0) / 24.0);
    for (size_t b = 0; b < 4; ++b)
    {
        const double hz = chord ? std::clamp (220.0 * r12 * std::pow (2.0, p.values[b] / 12.0), 45.0, 15000.0)
                                : std::clamp (r24 * p.values[b], 60.0, 15000.0);
        bands[b].freqHz = (float) hz;
        bands[b].gainDb = p.gainDb[b];
        bands[b].q = p.q;
        bands[b].enabled = true;
    }
}

void chordPresetLevels (float hpfHz, float lpfHz, int chordPreset, const FilterBand* filterBands, float* levels,
                        float& outQ, int& outScaleMode)
{
    std::array<float, kResonatorCount> grid{};
    // At 48000 Hz no grid point reaches the upper limit, so the derived levels do not depend on
    // the rate in use or on the scale mode reported back.
    resonatorFrequencies (0, 0, 0.0, 48000.0, grid.data());

    std::array<FilterBand, 4> bands{};
    std::copy (filterBands, filterBands + 4, bands.begin());
    if (chordPreset >= 1 && chordPreset <= 5)
        formantBands (chordPreset, 0.0, bands.data());

    double qMax = 3.6;
    for (const auto& band : bands)
        if (band.enabled)
            qMax = std::max (qMax, (double) band.q);

    if (chordPreset <= 0)
    {
        // With no band above Q 3.6 the product is 1.98 and is raised to 2.2; a band of Q 14 gives
        // 7.7.
        outQ = (float) std::clamp (std::max (0.55 * qMax, 2.2), 1.2, 12.0);
        outScaleMode = 0;
    }
    else
    {
        outQ = 5.8f;
        // The notes of chord preset 1 all lie in scale mode 2, and those of preset 2 are roots and
        // fifths, which is mode 5. Other presets keep the untuned grid.
        outScaleMode = chordPreset == 1 ? 2 : (chordPreset == 2 ? 5 : 0);
    }

    // The curve s is built in decibels: 18 dB per octave is taken off beyond each corner, then
    // each active band adds its bell.
    const double hp = std::clamp ((double) hpfHz, 20.0, 2000.0);
    const double lp = std::clamp ((double) lpfHz, 200.0, 20000.0);
    for (int i = 0; i < kResonatorCount; ++i)
    {
        const double f = grid[(size_t) i];
        double s = 0.0;
        if (hp > f)
            s -= 18.0 * std::log2 (hp / std::max (f, 10.0));
        if (lp < f)
            s -= 18.0 * std::log2 (f / std::max (lp, 100.0));
        for (const auto& band : bands)
        {
            if (!band.enabled || std::abs (band.gainDb) < 0.05f)
                continue;
            // Distance in octaves scaled by Q, so a band's gain halves at 1 / (0.9 Q) octaves from
            // its centre, about 0.08 octave for Q 14.
            const double distance = std::abs (std::log2 (f / std::max ((double) band.freqHz, 25.0))) *
                                    std::max (0.9 * std::clamp ((double) band.q, 0.4, 28.0), 0.6);
            s += band.gainDb / (1.0 + distance * distance);
        }
        // 0 dB maps to 0.75 and +8 dB to full level. With the high-pass at 110 Hz and no bands,
        // the 55 Hz point gets -18 dB and level 0.1875; at -22 dB or less it is cut to zero.
        levels[i] = s <= -22.0 ? 0.0f : (float) std::clamp (0.75 + s / 32.0, 0.0, 1.0);
    }
}

double windowEnergy (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    if (buffer.getNumChannels() < 1)
        return 0.0;
    const int from = std::max (start, 0);
    // Adding in 64 bits avoids overflow for a large start plus length. The end follows the
    // unclamped start, so start -100 with length 300 reads samples 0 to 199.
    const int to = (int) std::min ((juce::int64) start + std::max (length, 0), (juce::int64) buffer.getNumSamples());
    double sum = 0.0;
    for (int n = from; n < to; ++n)
    {
        const double m = mono (buffer, n);
        sum += m * m;
    }
    return sum;
}

bool analyseBandLevels (const juce::AudioBuffer<float>& buffer, double sampleRate, double centre, double trimStart,
                        double trimEnd, int scaleMode, int scaleRoot, double transposeSemitones, float* levels,
                        int& peakBand, float& peakFreqHz)
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples < 256 || buffer.getNumChannels() < 1)
        return false;

    // Positions are fractions of the sound; clamp before converting so that no value
    // outside the sound reaches an integer conversion.
    const auto samplePosition = [numSamples] (double fraction)
    { return (int) std::clamp (fraction * numSamples, -1.0, (double) numSamples + 1.0); };

    const int start = std::clamp (samplePosition (trimStart), 0, numSamples - 1);
    const int e = samplePosition (trimEnd);
    // Missing or reversed trim points still leave a region of at least one sample.
    const int end = e >= start + 1 ? std::min (numSamples, e) : start + 1;
    const int length = std::max (1, end - start);
    const int window = std::min (length, 24576);

    // Centres the window on the play position, then slides it to stay inside the trim region; near
    // an edge it is shifted, not shortened.
    int windowStart = std::clamp (samplePosition (centre) - window / 2, start, std::max (start, end - window));

    if (windowEnergy (buffer, windowStart, window) < 1.0e-6 && window < length)
    {
        // The play position sits in a silent stretch: score the region's windows on every
        // fourth sample and take the loudest.
        const int hop = length / 12 > 1024 ? length / 12 : 1024;
        // Starting below zero lets the first window win even with a score of zero; among equal
        // scores the earliest is kept.
        double best = -1.0;
        for (int s = start; s + window <= end; s += hop)
        {
            double score = 0.0;
            for (int n = s; n < s + window; n += 4)
            {
                const double m = mono (buffer, n);
                score += m * m;
            }
            if (score > best)
            {
                best = score;
                windowStart = s;
            }
        }
    }

    const double fs = std::max (sampleRate, 8000.0);
    std::array<float, kResonatorCount> freqs{};
    resonatorFrequencies (scaleMode, scaleRoot, transposeSemitones, fs, freqs.data());

    struct Band
    {
        double a1, a2, a3, weight, ic1, ic2, sum;
    };
    std::array<Band, kResonatorCount> bands{};
    constexpr double k = 0.0952381; // Q 10.5
    for (int i = 0; i < kResonatorCount; ++i)
    {
        const double f = std::clamp ((double) freqs[(size_t) i], 28.0, 0.465 * fs);
        // The tangent compensates for the frequency warping of the digital filter, so the band
        // peaks at f. It needs f below half the sample rate.
        const double g = std::tan (kPi * f / fs);
        auto& b = bands[(size_t) i];
        b.a1 = 1.0 / (1.0 + g * (g + k));
        b.a2 = g * b.a1;
        b.a3 = g * b.a2;
        // Higher bands are lifted slightly so a natural spectrum reads flatter.
        b.weight = std::pow (freqs[(size_t) i] / 440.0, 0.3);
    }

    // The filters start from rest, so their first samples are run but not measured: 1024 for a
    // full window, 64 for one of 256. A quarter of the window at most is skipped, so some samples
    // are always counted.
    const int warmUp = std::min (1024, window / 4);
    int accumulated = 0;
    for (int n = 0; n < window; ++n)
    {
        const double x = mono (buffer, windowStart + n);
        const bool counting = n >= warmUp;
        for (auto& b : bands)
        {
            // Both outputs must be computed from the old ic1 and ic2 before either state is
            // advanced.
            const double h = x - b.ic2;
            const double band = b.a1 * b.ic1 + b.a2 * h;
            const double low = b.ic2 + b.a2 * b.ic1 + b.a3 * h;
            b.ic1 = 2.0 * band - b.ic1;
            b.ic2 = 2.0 * low - b.ic2;
            if (counting)
            {
                const double weighted = band * b.weight;
                b.sum += weighted * weighted;
            }
        }
        if (counting)
            ++accumulated;
    }

    std::array<double, kResonatorCount> rms{};
    double loudest = 0.0;
    int loudestBand = 0;
    for (int i = 0; i < kResonatorCount; ++i)
    {
        rms[(size_t) i] = std::sqrt (bands[(size_t) i].sum / std::max (accumulated, 1));
        if (rms[(size_t) i] > loudest)
        {
            loudest = rms[(size_t) i];
            loudestBand = i;
        }
    }

    if (loudest < 1.0e-6)
    {
        curvePresetLevels (3, levels);
        peakBand = 17;
        peakFreqHz = freqs[17];
        return true;
    }

    auto sorted = rms;
    std::sort (sorted.begin(), sorted.end());
    // The middle of 24 sorted values is the mean of the 12th and 13th. Sorting a copy keeps rms in
    // band order for the loop below.
    const double median = 0.5 * (sorted[11] + sorted[12]);
    // The floor follows the median but stays between 18 % and 55 % of the loudest band, so the
    // loudest always passes. With loudest 1.0 and median 0.3 it is 0.336; a band at 0.668 is then
    // halfway up the range and gets about 0.57, while the loudest gets 0.92.
    const double floor = std::max (std::min (0.55 * loudest, 1.12 * median), 0.18 * loudest);
    const double range = std::max (loudest - floor, 1.0e-6);
    for (int i = 0; i < kResonatorCount; ++i)
    {
        const double r = rms[(size_t) i];
        levels[i] = r <= floor
                        ? 0.0f
                        : (float) std::min (0.92 * std::pow (std::clamp ((r - floor) / range, 0.0, 1.0), 0.68), 0.94);
    }
    peakBand = loudestBand;
    peakFreqHz = freqs[(size_t) loudestBand];
    return true;
}
} // namespace deze::ambience
