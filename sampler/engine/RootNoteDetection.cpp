/*
 * Estimates the root note of a sample, flags chord stabs and suggests loop points. detectRootNote
 * leads: it picks a loud block, runs a YIN pass at the full rate and another at a quarter of it,
 * and turns to the title and then the catalog key when neither is confident enough. The frequency
 * settled on there feeds the partial test for chords, so that test must come after the pitch
 * decision. Loop points are found separately from the whole of channel 0. The functions share no
 * mutable state and pass results through return values and reference parameters.
 */
#include "sampler/engine/RootNoteDetection.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace deze::sampler
{
namespace
{
// A dip below this gives a confidence above 1 - 0.18 = 0.82, which already clears confidentPitch.
constexpr float yinThreshold = 0.18f;
constexpr float confidentPitch = 0.8f;
// The quarter-rate pass looks for 30..320 Hz; a first-pass pitch above this is out of its reach.
constexpr double secondPassMaxHz = 320.0;

double noteToHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

/** Pitch class of a catalog key text (already trimmed and upper-cased): sharps and flats by
    their two-character prefix, otherwise the first letter; C and anything unknown give 0. */
int keyPitchClass (const juce::String& key)
{
    struct Prefix
    {
        const char* a;
        const char* b;
        int pitchClass;
    };
    static const Prefix prefixes[] = {
        {"C#", "DB", 1}, {"D#", "EB", 3}, {"F#", "GB", 6}, {"G#", "AB", 8}, {"A#", "BB", 10},
    };
    // The pairs must be tried before the single letters: "DB" would otherwise stop at D and give 2
    // instead of 1.
    for (const auto& prefix : prefixes)
        if (key.startsWith (prefix.a) || key.startsWith (prefix.b))
            return prefix.pitchClass;
    switch (key[0])
    {
        case 'A':
            return 9;
        case 'B':
            return 11;
        case 'D':
            return 2;
        case 'E':
            return 4;
        case 'F':
            return 5;
        case 'G':
            return 7;
        default:
            return 0;
    }
}

// Expects an upper-case letter. Unlike keyPitchClass it answers -1 for anything else, so the name
// parser can tell a C from a character that is no note.
int letterPitchClass (juce::juce_wchar letter)
{
    switch (letter)
    {
        case 'C':
            return 0;
        case 'D':
            return 2;
        case 'E':
            return 4;
        case 'F':
            return 5;
        case 'G':
            return 7;
        case 'A':
            return 9;
        case 'B':
            return 11;
        default:
            return -1;
    }
}

// Matches inside longer words too, so "chords" counts. The text must already be in lower case.
bool isChordWord (const juce::String& lowerText)
{
    for (const char* word : {"chord", "stab", "maj7", "min7", "min9", "maj9", "triad"})
        if (lowerText.contains (word))
            return true;
    return false;
}

/** Start of the loudest analysis window of channel 0 within the first 1.5 s after the
    attack skip, measured on every fourth frame. */
int loudestWindowStart (const juce::AudioBuffer<float>& sample, double sampleRate)
{
    const int frames = sample.getNumSamples();
    // Skips 15 ms, or a fifth of the sample if that is shorter: 661 frames at 44100 Hz, but 400
    // for a sample of 2000 frames.
    int begin = std::min (frames / 5, (int) (0.015 * sampleRate));
    const int regionEnd = (int) std::min<juce::int64> ((juce::int64) begin + (juce::int64) (1.5 * sampleRate), frames);
    const int span = regionEnd - begin;
    const int window = std::min (span, 4096);
    // Scanning is only worth it for more than two windows. Past this point the window is therefore
    // 4096 frames and the hop 2048.
    if (span <= 2 * window)
        return begin;

    const float* x = sample.getReadPointer (0);
    const int hop = std::max (256, window / 2);
    // Starting below zero lets the first window win even in silence; the strict comparison then
    // keeps the earliest of equally loud ones.
    double bestEnergy = -1.0;
    for (int start = begin; start + window <= regionEnd; start += hop)
    {
        double energy = 0.0;
        for (int i = start; i < start + window; i += 4)
            energy += (double) x[i] * (double) x[i];
        if (energy > bestEnergy)
        {
            bestEnergy = energy;
            begin = start;
        }
    }
    return begin;
}

/** The mono mix of frames begin..begin + n through a 1 kHz low-pass (two second-order
    Butterworth sections), run in from up to 512 frames before begin.

    The quarter-rate pass compares the waveform with itself one period on, at whole lags of the
    quarter rate. A period that falls between two lags leaves the waveform's upper partials
    misaligned by up to half a quarter-rate sample: a bright tone (a pluck) then matches itself
    better two periods on, where the lag happens to be whole, and is taken an octave low. Its
    lower partials, which carry the pitch from 30 to 320 Hz, barely feel the misalignment; the
    low-pass keeps only them (and keeps the box average of four frames from folding the upper
    ones down). */
std::vector<float> lowPassedForQuarterRate (const juce::AudioBuffer<float>& sample, int begin, int n, double sampleRate)
{
    const float* left = sample.getReadPointer (0);
    const float* right = sample.getReadPointer (sample.getNumChannels() > 1 ? 1 : 0);
    // The tangent corrects the cutoff for the frequency warping of the bilinear transform, so it
    // falls at 1 kHz at any sample rate. The coefficients give a gain of 1 at 0 Hz.
    const double w = std::tan (juce::MathConstants<double>::pi * 1000.0 / sampleRate);
    const double norm = 1.0 / (1.0 + std::sqrt (2.0) * w + w * w);
    const double b0 = w * w * norm, b1 = 2.0 * b0, a1 = 2.0 * (w * w - 1.0) * norm,
                 a2 = (1.0 - std::sqrt (2.0) * w + w * w) * norm;
    double state[2][4]{}; // per section: x1, x2, y1, y2
    const auto filter = [&] (double x)
    {
        // The sections run in series: each output becomes the next one's input. Within a section
        // the older values must be shifted before the newer ones are overwritten.
        for (auto& z : state)
        {
            const double y = b0 * x + b1 * z[0] + b0 * z[1] - a1 * z[2] - a2 * z[3];
            z[1] = z[0];
            z[0] = x;
            z[3] = z[2];
            z[2] = y;
            x = y;
        }
        return x;
    };
    // The output is thrown away; these frames only fill the filter's state, so the block does not
    // open with the transient of a filter starting from zero.
    for (int i = std::max (0, begin - 512); i < begin; ++i)
        filter (0.5 * ((double) left[i] + (double) right[i]));
    std::vector<float> out ((size_t) n);
    for (int i = 0; i < n; ++i)
        out[(size_t) i] = (float) filter (0.5 * ((double) left[begin + i] + (double) right[begin + i]));
    return out;
}

bool detectChordFromPartials (const float* m, int n, double hz, double sampleRate)
{
    // The highest probe is 1.78 * 1100, about 1960 Hz, which stays below goertzelMagnitude's upper
    // limit at the sample rates detectRootNote accepts.
    if (n < 1024 || hz < 65.0 || hz > 1100.0)
        return false;
    const int count = std::min (n, 2048);
    const float fundamental = goertzelMagnitude (m, count, hz, sampleRate);
    if (fundamental <= 1.0e-4f)
        return false;
    // The factors are equal-tempered intervals of 3, 4, 7 and 10 semitones, such as 2^(3/12) =
    // 1.1892.
    const float minorThird = goertzelMagnitude (m, count, hz * 1.1892071, sampleRate);
    const float majorThird = goertzelMagnitude (m, count, hz * 1.259921, sampleRate);
    const float fifth = goertzelMagnitude (m, count, hz * 1.4983071, sampleRate);
    const float minorSeventh = goertzelMagnitude (m, count, hz * 1.7817974, sampleRate);
    // A third is required, plus a fifth or a seventh. With a fundamental of 0.10, a third of 0.04
    // (ratio 0.4), a fifth of 0.02 (0.2) and a seventh of 0.03 (0.3) pass by way of the seventh.
    return std::max (minorThird, majorThird) / fundamental > 0.34f &&
           (fifth / fundamental > 0.25f || minorSeventh / fundamental > 0.22f);
}
} // namespace

RootNoteResult detectRootNote (const juce::AudioBuffer<float>& sample, double sampleRate, const juce::String& title,
                               const juce::String& dbKey, const juce::String& tagsStr)
{
    RootNoteResult result;
    const int frames = sample.getNumSamples();
    // Written as a negated comparison so that a NaN rate is refused as well.
    if (frames < 128 || sample.getNumChannels() < 1 || !(sampleRate > 8000.0))
        return result;

    // Analysis block: the loudest window after the attack, mixed to mono.
    const int begin = loudestWindowStart (sample, sampleRate);
    const int n = std::min (frames - begin, 4096);
    const float* left = sample.getReadPointer (0) + begin;
    const float* right = sample.getReadPointer (sample.getNumChannels() > 1 ? 1 : 0) + begin;
    std::vector<float> mono ((size_t) n);
    for (int i = 0; i < n; ++i)
        mono[(size_t) i] = 0.5f * (left[i] + right[i]);

    double hz1 = 0.0, hz2 = 0.0;
    float conf1 = 0.0f, conf2 = 0.0f;
    // The full-rate pass covers the higher notes, where 1024 frames hold plenty of periods. Blocks
    // too short for either pass leave the confidence at 0 and the texts decide.
    if (n >= 512)
        detectPitchYin (mono.data(), std::min (n, 1024), sampleRate, 240.0, 2000.0, hz1, conf1);

    double hz = hz1;
    float confidence = conf1;
    if (n >= 1024)
    {
        // 4096 frames become 1024 values. At 44100 Hz the reduced rate is 11025 Hz, where 30 Hz is
        // a lag of 368, within the half block that detectPitchYin can search.
        const int quarter = n / 4;
        std::vector<float> decimated ((size_t) quarter);
        const auto smoothed = lowPassedForQuarterRate (sample, begin, n, sampleRate);
        for (int j = 0; j < quarter; ++j)
        {
            const float* block = smoothed.data() + 4 * j;
            decimated[(size_t) j] = 0.25f * (block[0] + block[1] + block[2] + block[3]);
        }
        detectPitchYin (decimated.data(), quarter, sampleRate / 4.0, 30.0, secondPassMaxHz, hz2, conf2);

        // The quarter-rate pass is preferred when it is confident, except over a confident
        // first pass above its range: there it can only have found a multiple of the period.
        const bool firstPassOutOfReach = conf1 >= confidentPitch && hz1 > secondPassMaxHz;
        // For a first pass at 262 Hz with confidence 0.95, a second pass at 0.90 is taken, being
        // at least 0.89, while one at 0.85 is not. When neither is confident, the higher
        // confidence wins.
        if (!firstPassOutOfReach && ((conf2 >= confidentPitch && conf2 >= conf1 - 0.06f) || conf2 > conf1))
        {
            hz = hz2;
            confidence = conf2;
        }
    }
    // Stored even when the note ends up coming from the title or the key, so it describes the YIN
    // result and not the final choice.
    result.confidence = confidence;

    int parsedNote = 0;
    if (confidence >= confidentPitch && hz >= 28.0 && hz <= 2100.0)
    {
        // 450 Hz gives 69.39: the root becomes 69 and cents -38.9, the correction that lowers the
        // sample onto it.
        const double exact = 69.0 + 12.0 * std::log2 (hz / 440.0);
        result.rootMidiNote = std::clamp ((int) std::round (exact), 12, 108);
        result.cents = (float) std::clamp (-100.0 * (exact - result.rootMidiNote), -50.0, 50.0);
        result.detectedHz = (float) hz;
        result.pitchSource = "YIN";
    }
    else if (parseNoteFromFileName (title, parsedNote))
    {
        result.rootMidiNote = parsedNote;
        result.detectedHz = (float) noteToHz (parsedNote);
        result.pitchSource = "Filename";
    }
    else if (dbKey.trim().isNotEmpty())
    {
        const auto lowerTitle = title.toLowerCase();
        const bool bass = lowerTitle.contains ("808") || lowerTitle.contains ("sub") || lowerTitle.contains ("bass");
        // Key "Am" gives 69, or 45 when the title names a bass.
        result.rootMidiNote = keyPitchClass (dbKey.trim().toUpperCase()) + (bass ? 36 : 60);
        result.detectedHz = (float) noteToHz (result.rootMidiNote);
        result.pitchSource = "Metadata";
    }

    // The words are tried first and spare the partial analysis when one matches. Otherwise the
    // test uses detectedHz from whichever source set it, or its default if none did.
    result.isChordStab = isChordWord ((title + " " + tagsStr).toLowerCase()) ||
                         detectChordFromPartials (mono.data(), n, result.detectedHz, sampleRate);

    suggestLoopPoints (sample, result.loopStart, result.loopEnd, result.loopCrossfade);
    return result;
}

void detectPitchYin (const float* x, int n, double sampleRate, double minHz, double maxHz, double& hz,
                     float& confidence)
{
    // Cleared first, so every early return below reports failure.
    hz = 0.0;
    confidence = 0.0f;
    if (x == nullptr || n <= 0 || !(sampleRate > 0.0) || !(minHz > 0.0) || !(maxHz > 0.0))
        return;

    const int minLag = std::max (2, (int) std::floor (sampleRate / maxHz));
    // Lags stop short of half the block, so that a comparison window still fits behind the longest
    // one.
    const int maxLag = (int) std::min<double> (std::ceil (sampleRate / minHz), n / 2 - 1);
    if (minLag + 2 >= maxLag)
        return;
    // The furthest read is x[window - 1 + maxLag], at most x[n - 2], so the difference loop stays
    // inside the block.
    const int window = std::min (n - maxLag - 1, 768);
    if (window < 64)
        return;

    std::vector<float> normalised ((size_t) maxLag + 1);
    normalised[0] = 1.0f;
    double runningSum = 0.0;
    // Each difference is divided by the mean of all differences up to its lag, which keeps short
    // lags from looking like good matches merely for being short. The sum must start at lag 1 even
    // though the search starts at minLag. Silence leaves the sum near 0 and each value at 1,
    // meaning no match.
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        float difference = 0.0f;
        for (int j = 0; j < window; ++j)
        {
            const float delta = x[j] - x[j + lag];
            difference += delta * delta;
        }
        runningSum += difference;
        normalised[(size_t) lag] = runningSum > 1.0e-12 ? (float) (lag * (double) difference / runningSum) : 1.0f;
    }

    // Takes the first dip under the threshold, not the deepest, because multiples of the period
    // dip as well and would report the note an octave or more low. The inner loop then walks down
    // to the bottom of that dip.
    int chosen = -1;
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (normalised[(size_t) lag] < yinThreshold)
        {
            while (lag < maxLag && normalised[(size_t) lag + 1] < normalised[(size_t) lag])
                ++lag;
            chosen = lag;
            break;
        }
    // With no clear dip the smallest value serves as a weak guess, with a confidence of at most
    // 0.82. If even that is not below 1, hz and confidence stay 0.
    if (chosen < 0)
    {
        int smallest = minLag;
        for (int lag = minLag + 1; lag <= maxLag; ++lag)
            if (normalised[(size_t) lag] < normalised[(size_t) smallest])
                smallest = lag;
        if (!(normalised[(size_t) smallest] < 1.0f))
            return;
        chosen = smallest;
    }

    // Fits a parabola through the dip and its neighbours to find the period between whole lags.
    // Values 0.3, 0.1 and 0.2 around lag 100 give a shift of 0.167, so at 44100 Hz the result is
    // 440.3 Hz instead of 441. A flat dip or a shift of a whole lag or more is ignored.
    double period = chosen;
    if (chosen > 1 && chosen < maxLag)
    {
        const double before = normalised[(size_t) chosen - 1];
        const double at = normalised[(size_t) chosen];
        const double after = normalised[(size_t) chosen + 1];
        const double curvature = 2.0 * at - after - before;
        if (std::abs (2.0 * curvature) > 1.0e-9)
        {
            const double shift = (after - before) / (2.0 * curvature);
            if (std::abs (shift) < 1.0)
                period += shift;
        }
    }

    hz = sampleRate / period;
    confidence = std::clamp (1.0f - normalised[(size_t) chosen], 0.0f, 1.0f);
}

bool parseNoteFromFileName (const juce::String& text, int& note)
{
    const auto upper = text.toUpperCase();
    // Counted from note 0, so 5 puts C at 60 and 3 puts it at 36.
    const int defaultOctave = upper.contains ("808") || upper.contains ("SUB") || upper.contains ("BASS") ? 3 : 5;

    juce::StringArray tokens;
    tokens.addTokens (upper, " _-.()[]", "");
    for (int index = tokens.size() - 1; index >= 0; --index)
    {
        const auto token = tokens[index].trim();
        const int length = token.length();
        if (length == 0 || length > 6)
            continue;

        int pitchClass = letterPitchClass (token[0]);
        if (pitchClass < 0)
            continue;

        int used = 1;
        if (length >= 2 && token[1] == '#')
        {
            pitchClass = (pitchClass + 1) % 12;
            // After the letter, B means flat only at the end of the token or before M or a digit.
            // "EB3" becomes (4 + 11) % 12 = 3, while in "ABC" the B stays in the rest and the
            // token is rejected below.
            used = 2;
        }
        else if (length >= 2 && token[1] == 'B' &&
                 (length == 2 || token[2] == 'M' || juce::CharacterFunctions::isDigit (token[2])))
        {
            pitchClass = (pitchClass + 11) % 12;
            used = 2;
        }

        // Drops a minor or major marker, which does not change the root, so that only an octave
        // digit or nothing may remain. Any other rest sends the search on to the previous token.
        auto rest = token.substring (used);
        if (rest == "M" || rest == "MIN" || rest == "MAJ")
            rest = {};
        else if ((rest.startsWith ("MIN") || rest.startsWith ("MAJ")) && rest.length() > 3)
            rest = rest.substring (3);

        if (rest.isEmpty())
        {
            // A lone "A" inside a title is an article, not a note.
            if (token == "A" && index != tokens.size() - 1)
                continue;
            note = pitchClass + 12 * defaultOctave;
            return true;
        }
        // Exactly one digit is accepted, so "D16" is no note. "EB3" gives 3 + 12 * 4 = 51.
        if (rest.length() == 1 && rest[0] >= '0' && rest[0] <= '7')
        {
            note = std::clamp (pitchClass + 12 * (rest[0] - '0' + 1), 12, 108);
            return true;
        }
    }
    return false;
}

float goertzelMagnitude (const float* x, int n, double hz, double sampleRate)
{
    if (x == nullptr || n < 16 || hz <= 15.0 || hz >= 0.46 * sampleRate)
        return 0.0f;
    const double k = 2.0 * std::cos (juce::MathConstants<double>::twoPi * hz / sampleRate);
    const double hannStep = juce::MathConstants<double>::twoPi / (n - 1);
    double s1 = 0.0, s2 = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double weight = 0.5 - 0.5 * std::cos (hannStep * i);
        // The Goertzel recurrence needs just the last two values to measure one frequency, which
        // is cheaper than a whole transform for the few probes made here.
        const double s = weight * x[i] + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Rounding can push a power near zero slightly negative, hence the test before the root. A
    // steady sine of amplitude 1 at hz yields about 0.25: half from the sine, half again from the
    // Hann weighting.
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    return power > 0.0 ? (float) (std::sqrt (power) / n) : 0.0f;
}

void suggestLoopPoints (const juce::AudioBuffer<float>& sample, float& loopStart, float& loopEnd, float& loopCrossfade)
{
    const int n = sample.getNumSamples();
    if (n < 512 || sample.getNumChannels() < 1)
    {
        loopStart = 0.35f;
        loopEnd = 0.85f;
        loopCrossfade = 0.15f;
        return;
    }
    const float* x = sample.getReadPointer (0);

    // The floor keeps silence from qualifying as loud: no block then reaches 14 % of it, and the
    // end stays at 88 %.
    float peak = 1.0e-4f;
    for (int i = 0; i < n; i += 4)
        peak = std::max (peak, std::abs (x[i]));

    // The end: the last 32-frame block between 58 % and 88 % that still holds 14 % of the peak.
    const int scanFrom = (int) (0.88 * n);
    const int scanTo = (int) (0.58 * n);
    int end = scanFrom;
    // Walks backwards, so the first block that passes is the last loud one.
    for (int p = scanFrom; p > scanTo; p -= 32)
    {
        float loudest = 0.0f;
        for (int i = p; i < std::min (p + 32, n); ++i)
            loudest = std::max (loudest, std::abs (x[i]));
        if (loudest >= 0.14f * peak)
        {
            end = p;
            break;
        }
    }

    int start = (int) (0.44 * end);
    if (start < 64)
        start = 64;
    else
        start = std::min (start, end - 256);

    // A quarter of the gap on either side keeps the two search ranges from overlapping, so the
    // crossings cannot swap order.
    const int radius = std::min ((end - start) / 4, 1024);
    const int startCrossing = findSmoothZeroCrossing (x, n, start, radius);
    const int endCrossing = findSmoothZeroCrossing (x, n, end, radius);

    loopStart = std::clamp ((float) startCrossing / (float) n, 0.2f, 0.72f);
    const float target = (float) std::max (endCrossing, startCrossing + 128) / (float) n;
    // The end is kept at least 0.12 after the start, which was clamped to 0.72 at most, so the
    // loop cannot collapse. A loop from 0.387 to 0.88 gets a crossfade of 0.28 * 0.493 = 0.138.
    loopEnd = loopStart + 0.12f > target ? loopStart + 0.12f : std::min (target, 0.94f);
    loopCrossfade = std::clamp (0.28f * (loopEnd - loopStart), 0.05f, 0.25f);
}

int findSmoothZeroCrossing (const float* x, int length, int index, int radius)
{
    // Starting at 16 or later also keeps x[i - 1] inside the buffer.
    const int from = std::max (16, index - radius);
    const int to = std::min (index + radius, length - 16);
    int best = index;
    float bestStep = 0.0f;
    bool found = false;
    for (int i = from; i < to; ++i)
        if (x[i - 1] <= 0.0f && x[i] >= 0.0f)
        {
            const float step = std::abs (x[i] - x[i - 1]);
            if (!found || step < bestStep)
            {
                best = i;
                bestStep = step;
                found = true;
            }
        }
    return best;
}
} // namespace deze::sampler
