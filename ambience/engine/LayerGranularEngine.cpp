/*
 * Plays a sound as many short overlapping grains and smooths their sum with a chain of all-pass
 * stages. A countdown decides when spawnGrain fills a slot; each active grain then walks through
 * the trimmed region, windowed and panned, and adds to the left, right and energy sums.
 * diffuseAndMix levels those sums by the smoothed energy and blends in the diffused copy. process
 * does this one sample at a time, while renderBlock splits a block at the grain starts and renders
 * grain by grain. Both advance the same grains, random generator, drift, countdown and diffuser,
 * so the order of random draws and updates has to match in both.
 */
#include "ambience/engine/LayerGranularEngine.h"

#include "ambience/engine/AmbienceDsp.h"
#include "ambience/engine/EffectUnitCommon.h"
#include "ambience/engine/GrainReads.h"

#include <algorithm>
#include <cmath>

namespace deze::ambience
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

// Left and right delays of the four diffuser stages at 48 kHz.
constexpr int diffuserDelaysLeft[4] = {113, 197, 331, 523};
// Each right delay is longer than its left partner, so the two channels are smeared differently.
// followRate scales these to the running rate.
constexpr int diffuserDelaysRight[4] = {131, 223, 359, 557};

// One all-pass stage over a 1024-sample line: g is the line's value `delay` behind the
// write index, the new line value is x + 0.55 g and the output g - 0.55 times it.
float diffuse (std::array<float, 1024>& line, int index, int delay, float x) noexcept
{
    // The mask wraps negative indices too: index 10 with delay 113 gives -103, which becomes 921.
    // The delay has to stay below 1024.
    const float g = line[static_cast<size_t> ((index - delay) & 1023)];
    const float v = flushState (x + 0.55f * g);
    // The write comes after the read and leaves the index alone; diffuseAndMix moves it once both
    // channels are done.
    line[static_cast<size_t> (index)] = v;
    return g - 0.55f * v;
}

/** Source samples ahead of a grain's read position that are fetched into the cache. */
constexpr int prefetchDistance = 64;

/** Hints the cache to fetch sample `index` of a channel; an index outside the sound is ignored. */
inline void prefetchSample (const GrainSource& source, const float* channel, int index) noexcept
{
    if (index >= 0 && index < source.count)
        __builtin_prefetch (channel + index);
}

/** Samples of one cache line. */
constexpr int samplesPerLine = 16;

/** Hints the cache to fetch the lines of a channel that a stretch of reads from `first` to
    `last` (either order) reaches `ahead` samples later: one hint per line instead of one per
    read. Indices outside the sound are ignored. */
inline void prefetchStretch (const GrainSource& source, const float* channel, double first, double last,
                             int ahead) noexcept
{
    const int from = (int) std::min (first, last) + ahead;
    const int to = (int) std::max (first, last) + ahead;
    // Running one line past the end and clamping to it covers the last line wherever the stretch
    // starts. From 100 to 140 the hints fall at 100, 116, 132 and 140.
    for (int index = from; index < to + samplesPerLine; index += samplesPerLine)
        prefetchSample (source, channel, std::min (index, to));
}
} // namespace

LayerGranularEngine::LayerGranularEngine()
{
    // Builds the shared table during construction, so the first rendered sample does not pay for
    // it.
    windowTable();
}

const std::array<float, LayerGranularEngine::windowTableSize>& LayerGranularEngine::windowTable() noexcept
{
    // A function-local static is initialised exactly once; a second thread that arrives
    // during the initialisation waits for it to finish.
    static const std::array<float, windowTableSize> table = []
    {
        std::array<float, windowTableSize> t{};
        // The two end points keep their zero, so a grain starts and ends in silence. The power of
        // 1.15 narrows the raised cosine slightly: entry 256 is about 0.45 instead of 0.5, and
        // entry 512 is 1.
        for (int i = 1; i < windowTableSize - 1; ++i)
            t[static_cast<size_t> (i)] =
                static_cast<float> (std::pow ((1.0 - std::cos (twoPi * i / 1024.0)) * 0.5, 1.15));
        return t;
    }();
    return table;
}

float LayerGranularEngine::overlapNormaliser (float energy) noexcept
{
    // Overlapping grains add roughly in power, hence the inverse square root: an energy of 4 gives
    // a gain of 0.5. The floor of 0.85 stops sparse grains from being lifted, so the gain peaks
    // near 1.085, and from an energy of 16 it stays at 0.25.
    return std::clamp (1.0f / std::sqrt (std::max (energy, 0.85f)), 0.25f, 1.25f);
}

void LayerGranularEngine::reset (int layerNumber) noexcept
{
    for (auto& grain : grains)
    {
        // Only the fields that matter for an idle slot are cleared; spawnGrain sets all the others
        // before a slot sounds.
        grain.active = false;
        grain.amplitude = 0.0f;
        grain.prevLeft = 0.0f;
        grain.prevRight = 0.0f;
    }
    for (auto& stage : diffuser)
    {
        stage.left.fill (0.0f);
        stage.right.fill (0.0f);
        stage.index = 0;
    }
    // With the countdown at zero, the first sample after a reset starts a grain.
    samplesToNextGrain = 0.0;
    driftPhase = 0.0;
    windowEnergy = 1.0f;
    // The seed depends on the layer number alone, so a layer repeats its grain pattern after each
    // reset while different layers get different ones.
    rng.seed (static_cast<std::uint32_t> (layerNumber) * 7919u + 2806009856u);
}

int LayerGranularEngine::chooseSlot() const noexcept
{
    // A free slot is taken first. With none left a sounding grain is cut off, so the rest of the
    // method looks for the one whose loss is heard least.
    for (int i = 0; i < maxGrains; ++i)
        if (!grains[static_cast<size_t> (i)].active)
            return i;

    int quietestPastMid = -1;
    int quietest = 0;
    for (int i = 0; i < maxGrains; ++i)
    {
        const auto& grain = grains[static_cast<size_t> (i)];
        if (grain.amplitude < grains[static_cast<size_t> (quietest)].amplitude)
            quietest = i;
        // Grains in their second half go first, even when a younger one is quieter: at amplitude
        // 0.5 and 70 percent of its length a grain is picked over one at 0.2 and 30 percent, which
        // is still fading in. Only when no grain is past its middle does the quietest of all go.
        if (grain.age / std::max (grain.length, 1.0) >= 0.5 &&
            (quietestPastMid < 0 || grain.amplitude < grains[static_cast<size_t> (quietestPastMid)].amplitude))
            quietestPastMid = i;
    }
    return quietestPastMid >= 0 ? quietestPastMid : quietest;
}

// Returns a whole sample index within 48 samples of the target where the sum of both channels
// crosses zero, or the quietest sample there if nothing crosses. Starting there keeps the onset of
// a grain from stepping.
float LayerGranularEngine::snapToZeroCrossing (const juce::AudioBuffer<float>& buffer, double target,
                                               double regionStart, double regionEnd) noexcept
{
    const int n = buffer.getNumSamples();
    if (n < 1 || buffer.getNumChannels() < 1)
        return static_cast<float> (target);

    const auto clampIndex = [] (double v, int lo, int hi)
    {
        if (!(v >= lo)) // also catches NaN
            return lo;
        return v > hi ? hi : static_cast<int> (v);
    };
    // The bounds round inwards, so a region from 10.3 to 500.7 allows 11 to 500. hi is limited
    // from below by lo, which keeps the range valid for a very short region.
    const int lo = clampIndex (std::ceil (regionStart), 0, n - 1);
    const int hi = clampIndex (std::floor (regionEnd), lo, n - 1);
    const int t = clampIndex (std::round (target), lo, hi);

    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getNumChannels() > 1 ? buffer.getReadPointer (1) : left;

    const int first = std::max (lo, t - 48);
    const int lastExamined = std::min (t + 48, hi);
    int best = t;
    float bestAbs = 1.0e9f;
    bool foundCrossing = false;
    float previous = 0.0f;
    for (int p = first; p <= lastExamined; ++p)
    {
        const float s = left[p] + right[p];
        const float magnitude = std::abs (s);
        // The first sample has no predecessor and cannot count as a crossing. An exact zero counts
        // from either side.
        const bool crossing = p > first && ((previous <= 0.0f && s >= 0.0f) || (previous >= 0.0f && s <= 0.0f));
        if (crossing)
        {
            // The first crossing replaces a quieter sample that is not one: for the sums 0.01, 0.3
            // and -0.2 the third wins. After that only a quieter crossing does, and ties keep the
            // earlier one.
            if (!foundCrossing || magnitude < bestAbs)
            {
                best = p;
                bestAbs = magnitude;
            }
            foundCrossing = true;
        }
        else if (!foundCrossing && magnitude < bestAbs)
        {
            best = p;
            bestAbs = magnitude;
        }
        previous = s;
    }
    return static_cast<float> (best);
}

// Draws a new grain's start, pitch, direction and pan from the random generator and writes them
// into the slot chosen by chooseSlot. The order of the draws, and the tests that skip some of
// them, decide every later grain, so changing either changes the whole sequence for a given seed.
void LayerGranularEngine::spawnGrain (const juce::AudioBuffer<float>& buffer, double sourceRate, double sampleRate,
                                      double regionStart, double regionEnd, double position, double spray,
                                      double sizeMs, double density, double shimmer, double reverseProb, bool freeze,
                                      double pitchSemitones) noexcept
{
    const double d = regionStart;
    const double e = regionEnd;
    auto& grain = grains[static_cast<size_t> (chooseSlot())];

    const double len = std::max (e - d, 16.0);
    double centre = d + len * std::clamp (position, 0.0, 1.0);
    double width = 0.0;
    if (freeze)
    {
        // Frozen grains stay around one spot: no drift, a narrower spread, and at least 1.2
        // percent of the region to each side so that they do not all start on the same sample.
        width = std::max (0.16 * spray, 0.012);
    }
    else
    {
        // The drift moves the centre by up to 4.5 percent of the region to either side.
        centre += std::sin (twoPi * driftPhase) * 0.045 * len;
        width = 0.38 * spray;
    }
    // width is a fraction of the region to each side. With a region of 48000 samples and a spray
    // of 0.5 it is 0.19, so the start lies within 9120 samples of the centre.
    const double candidate = std::clamp (centre + (2.0 * rng.uniform() - 1.0) * width * len, d, e);

    // Denser and more widely sprayed clouds get more detuning, from 0.04 semitones either way up
    // to 0.14.
    const double jitter = std::clamp (0.55 * std::clamp ((density - 1.0) / 39.0, 0.0, 1.0) + 0.45 * spray, 0.0, 1.0);
    double semitones = pitchSemitones + (2.0 * rng.uniform() - 1.0) * (0.04 + 0.1 * jitter);

    float gain = 1.0f;
    double lowPassHz = 0.0;
    // The shimmer amount is the chance that a grain is transposed. Of those, about 60 percent go
    // up an octave, 22 percent up a fifth and 18 percent down an octave; the upward ones are also
    // low-passed, which tames their added brightness.
    if (shimmer > 0.001 && shimmer > rng.uniform())
    {
        const double u = rng.uniform();
        if (u < 0.6)
        {
            semitones += 12.0;
            gain = 0.55f;
            lowPassHz = 7500.0;
        }
        else if (u < 0.82)
        {
            semitones += 7.0;
            gain = 0.78f;
            lowPassHz = 9800.0;
        }
        else
        {
            semitones -= 12.0;
            gain = 0.86f;
        }
    }

    // Source samples per output sample. An octave up from a 44100 Hz sound at 48000 Hz gives 2
    // times 0.91875, or 1.8375; a negative step plays backwards.
    double step = std::pow (2.0, std::clamp (semitones, -36.0, 36.0) / 12.0) * (sourceRate / sampleRate);
    if (reverseProb > 0.001 && reverseProb > rng.uniform())
        step = -step;

    // length counts output samples, span the source samples they cover: 100 ms at 48 kHz is 4800
    // samples, and at a step of 1.8375 it spans 8820.
    const double length = std::max (std::clamp (sizeMs, 15.0, 600.0) * 0.001 * sampleRate, 96.0);
    const double span = std::abs (step) * length;

    double rangeLo = d;
    double rangeHi = e;
    if (0.85 * len > span)
    {
        // Keeps the start away from the edge the grain runs towards, so about 65 percent of it
        // plays before that edge. In a region from 0 to 48000 with a span of 8820, a forward grain
        // starts at 42267 at the latest and a backward one at 5733 at the earliest, before the
        // snap. A span too long for the region gets no such limit.
        const double s = 0.65 * span;
        if (step >= 0.0)
            rangeHi = std::max (e - s, d);
        else
            rangeLo = std::min (d + s, e);
    }
    const double start = snapToZeroCrossing (buffer, std::clamp (candidate, rangeLo, rangeHi), d, e);

    // The angle lies between about 8 and 82 degrees, so no grain is panned fully to one side, and
    // the cosine and sine gains keep its power equal at each position.
    const double angle = ((2.0 * rng.uniform() - 1.0) * 0.82 + 1.0) * juce::MathConstants<double>::pi * 0.25;
    // The right channel reads up to 3.5 ms earlier or later than the left, about 154 samples at
    // 44100 Hz, which widens the grain.
    const double stereoOffset = 0.0035 * sourceRate * (2.0 * rng.uniform() - 1.0);

    grain.active = true;
    grain.position = start;
    grain.age = 0.0;
    grain.step = step;
    grain.length = length;
    grain.stereoOffset = stereoOffset;
    grain.panLeft = static_cast<float> (std::cos (angle));
    grain.panRight = static_cast<float> (std::sin (angle));
    grain.gain = gain;
    grain.amplitude = 0.0f;
    grain.smoothed = lowPassHz > 0.0;
    grain.smoothCoef = grain.smoothed ? static_cast<float> (1.0 - std::exp (-twoPi * lowPassHz / sampleRate)) : 1.0f;
    grain.prevLeft = 0.0f;
    grain.prevRight = 0.0f;
}

// One sample at a time, grain after grain (the stem render's way): the same arithmetic in
// the same order as renderBlock, which a test holds to the bit.
void LayerGranularEngine::followRate (double fs) noexcept
{
    if (fs != energyFollowRate)
    {
        energyFollowRate = fs;
        // A time constant of 35 ms. The exponential is worked out only when the rate changes, as
        // this method is called for every sample by process.
        energyFollowCoef = static_cast<float> (1.0 - std::exp (-1.0 / (0.035 * fs)));
    }
    if (fs != diffuserRate)
    {
        diffuserRate = fs;
        const double m = std::clamp (fs / 48000.0, 0.5, 1.85);
        for (size_t k = 0; k < diffuser.size(); ++k)
        {
            // The limits keep each delay inside the 1024-sample line. At 96 kHz the factor is held
            // at 1.85, so 523 becomes 968, while 557 would give 1030 and is cut to 1000.
            diffuserDelays[k][0] = std::clamp (static_cast<int> (std::lround (m * diffuserDelaysLeft[k])), 16, 1000);
            diffuserDelays[k][1] = std::clamp (static_cast<int> (std::lround (m * diffuserDelaysRight[k])), 16, 1000);
        }
    }
}

inline void LayerGranularEngine::diffuseAndMix (float energy, float sumLeft, float sumRight, float wet, float& outLeft,
                                                float& outRight) noexcept
{
    // Following the energy slowly keeps the gain from tracking every single window, which would
    // flatten the grains' own fades.
    windowEnergy += (energy - windowEnergy) * energyFollowCoef;
    // The follower feeds on its own last value, so one NaN would stay in it and spoil all later
    // output; it restarts from 1 instead.
    if (!std::isfinite (windowEnergy) || windowEnergy < 0.0f)
        windowEnergy = 1.0f;
    const float norm = overlapNormaliser (windowEnergy);
    const float dryLeft = norm * sumLeft;
    const float dryRight = norm * sumRight;

    float wetLeft = dryLeft;
    float wetRight = dryRight;
    // The stages run in series, each taking the previous one's output. The left and right lines of
    // a stage share one index, which moves only after both have been written.
    for (size_t k = 0; k < diffuser.size(); ++k)
    {
        auto& stage = diffuser[k];
        wetLeft = diffuse (stage.left, stage.index, diffuserDelays[k][0], wetLeft);
        wetRight = diffuse (stage.right, stage.index, diffuserDelays[k][1], wetRight);
        stage.index = (stage.index + 1) & 1023;
    }
    outLeft = wet * wetLeft + (1.0f - wet) * dryLeft;
    outRight = wet * wetRight + (1.0f - wet) * dryRight;
}

void LayerGranularEngine::process (const juce::AudioBuffer<float>& buffer, double sourceRate, double hostRate,
                                   double position, double spray, double sizeMs, double density, double shimmer,
                                   double reverseProb, bool freeze, double trimStart, double trimEnd,
                                   double pitchSemitones, float& outLeft, float& outRight) noexcept
{
    const int numSamples = buffer.getNumSamples();
    // A sound of fewer than 64 samples gives silence and leaves the countdown, drift and random
    // generator where they are.
    if (numSamples <= 63 || buffer.getNumChannels() < 1)
    {
        outLeft = 0.0f;
        outRight = 0.0f;
        return;
    }

    const double fs = std::max (hostRate, 8000.0);
    if (!(sourceRate > 0.0))
        sourceRate = fs;
    const double d = std::clamp (density, 1.0, 40.0);

    if (!freeze)
    {
        // The drift advances by 0.032 turns a second, so a full sweep takes about 31 seconds.
        driftPhase += 0.032 / fs;
        if (driftPhase >= 1.0)
            driftPhase -= 1.0;
    }

    const double w = std::clamp (trimStart, 0.0, 0.9);
    const double last = static_cast<double> (numSamples - 1);
    // The end stays at least 5 percent of the sound behind the start, even when the trims cross: a
    // start of 0.9 with an end of 0.2 gives 0.95.
    const double e = std::max (w + 0.05, std::min (trimEnd, 1.0));
    const double regionStart = std::clamp (last * w, 0.0, static_cast<double> (numSamples - 2));
    const double regionEnd = regionStart + 16.0 > e * last ? regionStart + 16.0 : std::min (last, e * last);

    if (samplesToNextGrain <= 0.0)
    {
        spawnGrain (buffer, sourceRate, fs, regionStart, regionEnd, position, spray, sizeMs, d, shimmer, reverseProb,
                    freeze, pitchSemitones);
        // The gap varies by 22 percent either way, so the grain rate is not heard as a pitch. At
        // 48 kHz and a density of 20 it lies between 1872 and 2928 samples.
        samplesToNextGrain = fs / d * (0.78 + 0.44 * rng.uniform());
    }
    samplesToNextGrain -= 1.0;

    // The fade takes 12 ms of the source, at least 64 samples, but no more than a quarter of the
    // region, so the fades at both edges leave a middle at full level.
    const double edgeFade =
        std::min (std::max (0.012 * sourceRate, 64.0), 0.25 * std::max (regionEnd - regionStart, 16.0));
    const auto& table = windowTable();
    const int rightChannel = buffer.getNumChannels() > 1 ? 1 : 0;
    const GrainSource source{buffer.getReadPointer (0), buffer.getReadPointer (rightChannel), numSamples};

    float energy = 0.0f;
    float sumLeft = 0.0f;
    float sumRight = 0.0f;
    for (auto& grain : grains)
    {
        if (!grain.active)
            continue;

        const double phase = grain.age / grain.length;
        // The trims can change while a grain sounds, so one that now lies outside the region is
        // dropped here before it reads.
        if (phase >= 1.0 || grain.position < regionStart || grain.position > regionEnd)
        {
            grain.active = false;
            grain.amplitude = 0.0f;
            continue;
        }

        // The phase is below 1 here, so k is at most 1023. A phase of 0.3 gives 307.2: entry 307
        // plus a fifth of the way to entry 308.
        const double tablePos = phase * 1024.0;
        const int k = static_cast<int> (tablePos);
        const double frac = tablePos - k;
        const float a = table[static_cast<size_t> (k)];
        const float b = table[static_cast<size_t> (std::min (k + 1, 1024))];
        float window = a + static_cast<float> (frac) * (b - a);

        // Fades by the distance to the nearer edge, so a grain does not click when it runs out of
        // the region: half a fade away the factor is 0.5, at the edge 0.
        const double margin = std::min (regionEnd - grain.position, grain.position - regionStart);
        if (edgeFade > margin)
            window *= static_cast<float> ((1.0 - std::cos (juce::MathConstants<double>::pi *
                                                           std::clamp (margin / std::max (edgeFade, 1.0), 0.0, 1.0))) *
                                          0.5);
        // Stores the window without gain or pan; chooseSlot compares these values when it has to
        // take a slot.
        grain.amplitude = window;

        float left = readCatmullRom (buffer.getReadPointer (0), numSamples, grain.position);
        const double rightPosition = std::clamp (grain.position + grain.stereoOffset, regionStart, regionEnd);
        float right = readCatmullRom (buffer.getReadPointer (rightChannel), numSamples, rightPosition);
        // Dozens of grains read far apart in a sound of megabytes: ask for the lines a grain
        // reaches some samples from now before it needs them.
        const int ahead = grain.step >= 0.0 ? prefetchDistance : -prefetchDistance;
        prefetchSample (source, source.left, (int) grain.position + ahead);
        prefetchSample (source, source.right, (int) rightPosition + ahead);
        if (grain.smoothed)
        {
            left = grain.prevLeft + (left - grain.prevLeft) * grain.smoothCoef;
            right = grain.prevRight + (right - grain.prevRight) * grain.smoothCoef;
            grain.prevLeft = left;
            grain.prevRight = right;
        }

        grain.position += grain.step;
        grain.age += 1.0;
        if ((grain.step >= 0.0 && grain.position >= regionEnd) || (grain.step < 0.0 && grain.position <= regionStart))
        {
            grain.active = false; // after this sample, which it still sounds in
            grain.amplitude = 0.0f;
        }

        // The energy leaves out gain and pan, so the lower level of a shimmered grain is not
        // evened out again by the normaliser.
        energy += window * window;
        sumLeft += window * grain.gain * left * grain.panLeft;
        sumRight += window * grain.gain * right * grain.panRight;
    }

    followRate (fs);
    // Denser clouds and longer grains are diffused more: a density of 2 with 25 ms grains gives
    // 0.2, while a density of 28 with 345 ms grains reaches 0.72.
    const double amount = std::clamp (0.2 + 0.34 * std::clamp ((d - 2.0) / 26.0, 0.0, 1.0) +
                                          0.18 * std::clamp ((sizeMs - 25.0) / 320.0, 0.0, 1.0),
                                      0.18, 0.72);
    diffuseAndMix (energy, sumLeft, sumRight, static_cast<float> (amount), outLeft, outRight);
}
void LayerGranularEngine::renderBlock (const juce::AudioBuffer<float>& buffer, double sourceRate, double hostRate,
                                       double position, double spray, double sizeMs, double density, double shimmer,
                                       double reverseProb, bool freeze, double trimStart, double trimEnd,
                                       double pitchSemitones, float* outLeft, float* outRight, int count) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (numSamples <= 63 || buffer.getNumChannels() < 1)
    {
        std::fill_n (outLeft, std::max (count, 0), 0.0f);
        std::fill_n (outRight, std::max (count, 0), 0.0f);
        return;
    }

    // The parameters hold for the whole block, so everything derived from them is worked out once
    // here, with the same formulas as in process.
    GrainBlockSettings settings;
    settings.fs = std::max (hostRate, 8000.0);
    if (!(sourceRate > 0.0))
        sourceRate = settings.fs;
    const double fs = settings.fs;
    const double d = std::clamp (density, 1.0, 40.0);

    const double w = std::clamp (trimStart, 0.0, 0.9);
    const double last = static_cast<double> (numSamples - 1);
    const double e = std::max (w + 0.05, std::min (trimEnd, 1.0));
    settings.regionStart = std::clamp (last * w, 0.0, static_cast<double> (numSamples - 2));
    settings.regionEnd =
        settings.regionStart + 16.0 > e * last ? settings.regionStart + 16.0 : std::min (last, e * last);
    settings.edgeFade = std::min (std::max (0.012 * sourceRate, 64.0),
                                  0.25 * std::max (settings.regionEnd - settings.regionStart, 16.0));
    settings.wet = static_cast<float> (std::clamp (0.2 + 0.34 * std::clamp ((d - 2.0) / 26.0, 0.0, 1.0) +
                                                       0.18 * std::clamp ((sizeMs - 25.0) / 320.0, 0.0, 1.0),
                                                   0.18, 0.72));

    followRate (fs);

    // The block splits at the samples where a grain starts. Between two starts every grain
    // runs on its own, so each is rendered over the whole stretch at once (its state and
    // its part of the sound stay in registers and the cache), adding into per-sample sums
    // in slot order: the same sums, in the same order, as a sample-by-sample pass.
    const double driftStep = 0.032 / fs;
    auto advanceDrift = [this, freeze, driftStep]
    {
        if (!freeze)
        {
            driftPhase += driftStep;
            if (driftPhase >= 1.0)
                driftPhase -= 1.0;
        }
    };

    int done = 0;
    while (done < count)
    {
        // Each sample keeps the order of process: drift, then a possible grain start, which reads
        // the drift, then the countdown.
        advanceDrift();
        if (samplesToNextGrain <= 0.0)
        {
            spawnGrain (buffer, sourceRate, fs, settings.regionStart, settings.regionEnd, position, spray, sizeMs, d,
                        shimmer, reverseProb, freeze, pitchSemitones);
            samplesToNextGrain = fs / d * (0.78 + 0.44 * rng.uniform());
        }
        samplesToNextGrain -= 1.0;

        const int limit = std::min (count, done + segmentCapacity);
        int end = done + 1;
        // Extends the stretch until the next sample would start a grain. A countdown of 2.5 falls
        // to 1.5, 0.5 and -0.5, so three samples are rendered before the next start.
        // segmentCapacity limits the stretch to what the per-sample arrays hold.
        while (end < limit && samplesToNextGrain > 0.0)
        {
            advanceDrift();
            samplesToNextGrain -= 1.0;
            ++end;
        }

        renderSegment (buffer, settings, outLeft + done, outRight + done, end - done);
        done = end;
    }
}

void LayerGranularEngine::renderSegment (const juce::AudioBuffer<float>& buffer, const GrainBlockSettings& settings,
                                         float* outLeft, float* outRight, int count) noexcept
{
    // The count of 1 makes this a single call for the whole stretch; the samples are looped over
    // inside renderSegmentSamples.
    fxunit::runBlock (
        1, [&](int)
               __attribute__ ((always_inline)) { renderSegmentSamples (buffer, settings, outLeft, outRight, count); });
}

forcedinline void LayerGranularEngine::renderSegmentSamples (const juce::AudioBuffer<float>& buffer,
                                                             const GrainBlockSettings& settings, float* outLeft,
                                                             float* outRight, int count) noexcept
{
    std::fill_n (segmentEnergy.begin(), count, 0.0f);
    std::fill_n (segmentLeft.begin(), count, 0.0f);
    std::fill_n (segmentRight.begin(), count, 0.0f);

    const GrainSource source{buffer.getReadPointer (0), buffer.getReadPointer (buffer.getNumChannels() > 1 ? 1 : 0),
                             buffer.getNumSamples()};
    // Slot order matters: float sums depend on the order of their terms, and process adds the
    // grains in this order.
    for (auto& grain : grains)
        if (grain.active)
            renderGrain (grain, source, settings, count);

    const float wet = settings.wet;
    // The energy follower and the diffuser depend on their previous sample, so this runs sample by
    // sample, after all grains have been summed.
    for (int i = 0; i < count; ++i)
    {
        diffuseAndMix (segmentEnergy[(size_t) i], segmentLeft[(size_t) i], segmentRight[(size_t) i], wet, outLeft[i],
                       outRight[i]);
    }
}

forcedinline void LayerGranularEngine::renderGrain (Grain& grain, const GrainSource& source,
                                                    const GrainBlockSettings& settings, int count) noexcept
{
    const double regionStart = settings.regionStart;
    const double regionEnd = settings.regionEnd;
    const double edgeFade = settings.edgeFade;
    const auto& table = windowTable();
    auto& scratch = grainScratch;

    // First the grain's walk: its read positions and where it ends. Its age counts whole
    // samples and its length is at least 96, so age / length rounds to 1 or more exactly
    // when age >= length (a shortfall of a whole number from the length is at least the
    // length's ulp, more than the quotient's rounding can cover). Then the windows and the
    // edge fades, then the reads of the whole stretch at once, then its sums. The walk runs
    // on local copies of the grain's position and age (the scratch stores cannot touch them).
    double position = grain.position;
    // The walk moves age on, but the windows further down need the age at the first sample.
    const double startAge = grain.age;
    double age = startAge;
    const double length = grain.length;
    const double step = grain.step;
    const bool forwards = step >= 0.0;
    const int ahead = forwards ? prefetchDistance : -prefetchDistance;
    int rendered = 0;
    bool ends = false;
    for (; rendered < count; ++rendered)
    {
        // The same end test as in process, made before a sample is counted. A grain that fails it
        // at once leaves rendered at 0, adds nothing and is released at the end.
        if (age >= length || position < regionStart || position > regionEnd)
        {
            ends = true;
            break;
        }
        scratch.leftPosition[(size_t) rendered] = position;
        position += step;
        age += 1.0;
        if ((forwards && position >= regionEnd) || (!forwards && position <= regionStart))
        {
            ++rendered; // it still sounds in this sample
            ends = true;
            break;
        }
    }
    grain.position = position;
    grain.age = age;
    // Dozens of grains read far apart in a sound of megabytes: ask for the lines a grain
    // reaches some samples from now before it needs them, each line once.
    if (rendered > 0)
        prefetchStretch (source, source.left, scratch.leftPosition[0], scratch.leftPosition[(size_t) (rendered - 1)],
                         ahead);

    // The walk stopped before the age reached the length, which keeps each table position below
    // the end, as grainWindowRun requires.
    grainWindowRun (table.data(), startAge, length, scratch.window.data(), rendered);
    const double stereoOffset = grain.stereoOffset;
    for (int i = 0; i < rendered; ++i)
    {
        const double p = scratch.leftPosition[(size_t) i];
        const double margin = std::min (regionEnd - p, p - regionStart);
        if (edgeFade > margin)
            scratch.window[(size_t) i] *=
                static_cast<float> ((1.0 - std::cos (juce::MathConstants<double>::pi *
                                                     std::clamp (margin / std::max (edgeFade, 1.0), 0.0, 1.0))) *
                                    0.5);
        // The offset read is held inside the region, so the right channel never reads from the
        // trimmed parts. The fade above follows the left position for both channels.
        scratch.rightPosition[(size_t) i] = std::clamp (p + stereoOffset, regionStart, regionEnd);
    }
    if (rendered > 0)
        prefetchStretch (source, source.right, scratch.rightPosition[0], scratch.rightPosition[(size_t) (rendered - 1)],
                         ahead);

    readCatmullRomRun (source.left, source.count, scratch.leftPosition.data(), scratch.left.data(), rendered);
    readCatmullRomRun (source.right, source.count, scratch.rightPosition.data(), scratch.right.data(), rendered);

    if (grain.smoothed)
    {
        float prevLeft = grain.prevLeft;
        float prevRight = grain.prevRight;
        const float coef = grain.smoothCoef;
        for (int i = 0; i < rendered; ++i)
        {
            // A one-pole low-pass over the reads. Its state returns to the grain afterwards, so
            // the next stretch carries on without a step.
            prevLeft = prevLeft + (scratch.left[(size_t) i] - prevLeft) * coef;
            prevRight = prevRight + (scratch.right[(size_t) i] - prevRight) * coef;
            scratch.left[(size_t) i] = prevLeft;
            scratch.right[(size_t) i] = prevRight;
        }
        grain.prevLeft = prevLeft;
        grain.prevRight = prevRight;
    }

    const float gain = grain.gain;
    const float panLeft = grain.panLeft;
    const float panRight = grain.panRight;
    for (int i = 0; i < rendered; ++i)
    {
        const float window = scratch.window[(size_t) i];
        // The factors are multiplied in the same order as in process; regrouping them would change
        // the rounding.
        segmentEnergy[(size_t) i] += window * window;
        segmentLeft[(size_t) i] += window * gain * scratch.left[(size_t) i] * panLeft;
        segmentRight[(size_t) i] += window * gain * scratch.right[(size_t) i] * panRight;
    }

    if (ends)
    {
        // The slot is released only after the grain's last samples have been added.
        grain.active = false;
        grain.amplitude = 0.0f;
    }
    else if (rendered > 0)
    {
        // The window of the last sample, which is what process would have left here, so chooseSlot
        // picks the same slot at the next start.
        grain.amplitude = scratch.window[(size_t) (rendered - 1)];
    }
}
} // namespace deze::ambience
