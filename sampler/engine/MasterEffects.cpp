/*
 * Colours, chorus-modulates and echoes a stereo signal one sample per call, with every setting
 * handed in on each call. Both delay-line units share one pause scheme: a mix of about zero only
 * sets a flag, and the next active call restarts a write counter instead of clearing the line, so
 * the reads treat anything older as silence at a constant cost. The chorus writes its input before
 * it reads its taps, while the delay reads first because its new line contents depend on the
 * echoes just read. That order decides how each unit works out the age of a slot.
 */
#include "sampler/engine/MasterEffects.h"

#include "sampler/engine/SamplePlayback.h"

#include <algorithm>
#include <cmath>

namespace deze::sampler
{
namespace
{
constexpr double twoPi = 2.0 * 3.14159265358979323846;

/** A line slot written before the unit last resumed reads as silence. age is how many writes
    ago the slot was filled (1 = the latest write); written counts the writes since the resume,
    saturated at the line length (then every slot is current). */
inline float currentOrSilence (const float* line, int index, int age, int written, int length) noexcept
{
    // With 3 writes since the resume, ages 1 to 3 read the line and age 4 gives 0.
    return (written >= length || age <= written) ? line[index] : 0.0f;
}

/** How many writes ago slot index was filled, 1 being the latest write, when the latest write
    went to newestIndex. */
inline int writesAgo (int newestIndex, int index, int length) noexcept
{
    // In a line of 10 with the newest slot at 2, slot 9 gives -7, wraps to 3 and so has age 4.
    // Slot 3, the next to be overwritten, has age 10, the full length.
    const int age = newestIndex - index;
    return (age < 0 ? age + length : age) + 1;
}
} // namespace

double delayDivisionToBeats (int division) noexcept
{
    switch (division)
    {
        case 0:
            return 1.0;
        case 1:
            return 0.5;
        case 2:
            return 0.75;
        case 3:
            return 0.25;
        case 4:
            return 0.66667;
        default:
            return 0.75;
    }
}

//==============================================================================
void ColourStage::prepare (double sampleRate) noexcept
{
    const double rate = std::max (sampleRate, 8000.0);
    // At 48 kHz the three coefficients come to about 0.111, 0.9976 and 0.0017. The first and last
    // are the share of the remaining gap closed per sample; the middle one is the share of the
    // blocker's previous output that is kept.
    tiltCoef = (float) (1.0 - std::exp (-twoPi * 900.0 / rate));
    dcCoef = (float) std::exp (-twoPi * 18.0 / rate);
    smoothCoef = (float) (1.0 - std::exp (-1.0 / (0.012 * rate)));
    // The cached crush figures are not reset here: they follow from the crush amount alone, not
    // from the rate.
    crushCounter = 0.0f;
    heldLeft = heldRight = 0.0f;
    tiltLowLeft = tiltLowRight = 0.0f;
    dcInLeft = dcInRight = dcOutLeft = dcOutRight = 0.0f;
    prepared = false;
}

void ColourStage::setCurrentValues (float newDrive, float newTone, float newWidth) noexcept
{
    drive = std::clamp (newDrive, 0.0f, 1.0f);
    tone = std::clamp (newTone, -1.0f, 1.0f);
    width = std::clamp (newWidth, 0.0f, 2.0f);
    prepared = true;
}

void ColourStage::process (float& left, float& right, float targetDrive, float crush, float targetTone,
                           float targetWidth) noexcept
{
    const float driveTarget = std::clamp (targetDrive, 0.0f, 1.0f);
    const float toneTarget = std::clamp (targetTone, -1.0f, 1.0f);
    const float widthTarget = std::clamp (targetWidth, 0.0f, 2.0f);
    if (!prepared)
        setCurrentValues (driveTarget, toneTarget, widthTarget);

    // Each step closes a fixed share of the gap to a clamped target, so the values stay within
    // their ranges. At 48 kHz a jump is about 63 percent done after 576 samples.
    drive += (driveTarget - drive) * smoothCoef;
    tone += (toneTarget - tone) * smoothCoef;
    width += (widthTarget - width) * smoothCoef;

    // Tube drive: the signal is pushed into the soft clipper (its curve steepened a little
    // more with the drive), scaled back, cleared of offset by the DC blocker and blended in
    // over the first third of the range.
    const float d = drive;
    // At this threshold the wet share is only about 0.0003, so changing branch as the drive fades
    // out leaves hardly any step.
    if (d > 1.0e-4f)
    {
        // Full drive gives a pre-gain of 6.2, a post-gain of about 0.41 and a fully wet signal.
        const float pre = 1.0f + 5.2f * d;
        const float post = 1.0f / (1.0f + 1.45f * d);
        const float wet = std::clamp (3.0f * d, 0.0f, 1.0f);
        const auto shape = [&] (float x, float& dcIn, float& dcOut)
        {
            float y = pre * x;
            // Multiplying by both the magnitude and the signed value keeps the added term's sign
            // equal to the input's, so both half-waves are steepened alike. At full drive, x = 0.5
            // becomes 3.1 and then about 3.57 before the clipper.
            y = softClip (y + 0.35f * std::abs (y) * 0.14f * d * y);
            const float z = y * post;
            // Only the change of z enters, plus a decaying share of the last output, so a constant
            // offset dies away. The previous input must be used here before the next line
            // overwrites it.
            const float out = z - dcIn + dcCoef * dcOut;
            dcIn = z;
            dcOut = out;
            return (1.0f - wet) * x + wet * out;
        };
        left = shape (left, dcInLeft, dcOutLeft);
        right = shape (right, dcInRight, dcOutRight);
    }
    else
    {
        // The blocker keeps following the clean input so switching drive on does not thump.
        dcOutLeft = left - dcInLeft + dcCoef * dcOutLeft;
        dcInLeft = left;
        dcOutRight = right - dcInRight + dcCoef * dcOutRight;
        dcInRight = right;
    }

    if (crush > 0.001f)
    {
        const float r = std::clamp (crush, 0.0f, 1.0f);
        // The exponential is worked out again only when the setting has really moved; the initial
        // cache of -1 lies outside the range, so the first crushed sample fills it.
        if (std::abs (r - cachedCrush) > 5.0e-4f)
        {
            cachedCrush = r;
            // An amount of 0.5 holds for 6 samples with about 776 steps per unit of level; 1 holds
            // for 21 with about 26.
            holdLength = 20.0f * r * r + 1.0f;
            levels = std::exp2 (14.5f - 9.8f * r);
            levelsInv = 1.0f / levels;
        }
        crushCounter += 1.0f;
        if (crushCounter >= holdLength)
        {
            // Subtracting keeps the fractional remainder, so uneven hold lengths average out: a
            // length of 2.25 starting from zero gives holds of 3, 2, 2 and 2 samples, 9 in total.
            crushCounter -= holdLength;
            heldLeft = std::round (levels * left) * levelsInv;
            heldRight = std::round (levels * right) * levelsInv;
        }
        // The blend is fully crushed from an amount of 0.25 upwards.
        const float m = std::clamp (4.0f * r, 0.0f, 1.0f);
        left = (1.0f - m) * left + m * heldLeft;
        right = (1.0f - m) * right + m * heldRight;
    }

    // The low band is tracked even at neutral tone, so the tilt starts from a current state when
    // the tone moves.
    tiltLowLeft += (left - tiltLowLeft) * tiltCoef;
    tiltLowRight += (right - tiltLowRight) * tiltCoef;
    if (std::abs (tone) > 1.0e-5f)
    {
        // Full bright gives 0.74 on the lows and 1.95 on the highs; full dark gives 1.42 and 0.2.
        // Both gains approach 1 at zero, so they meet the bypass without a jump.
        const float amount = std::abs (tone);
        const float lowGain = tone < 0.0f ? 1.0f + 0.42f * amount : 1.0f - 0.26f * amount;
        const float highGain = tone < 0.0f ? 1.0f - 0.8f * amount : 1.0f + 0.95f * amount;
        left = tiltLowLeft * lowGain + (left - tiltLowLeft) * highGain;
        right = tiltLowRight * lowGain + (right - tiltLowRight) * highGain;
    }

    if (std::abs (width - 1.0f) > 1.0e-4f)
    {
        // Left 1 and right 0 become 0.5 and 0.5 at width 0, and 1.5 and -0.5 at width 2, so
        // widening can raise a channel's peak.
        const float mid = (left + right) * 0.5f;
        const float side = (left - right) * 0.5f * width;
        left = mid + side;
        right = mid - side;
    }
}

//==============================================================================
void StereoChorus::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 8000.0);
    // The longest tap is 1.25 times 14 ms plus 5.5 ms, or 23 ms, well inside the 60 ms line.
    // Raising the base delay or depth must keep that margin.
    const size_t length = 16 + (size_t) std::floor (0.06 * sampleRate);
    leftLine.assign (length, 0.0f);
    rightLine.assign (length, 0.0f);
    writeIndex = 0;
    lfoCos = 1.0;
    lfoSin = 0.0;
    cachedRateHz = -1.0f;
    stepCos = 1.0;
    stepSin = 0.0;
    sampleCounter = 0;
    baseDelay = (float) (0.014 * sampleRate);
    depthSpan = (float) (0.0055 * sampleRate);
    writtenSinceResume = (std::int32_t) length; // zero-filled lines: every slot is current
    paused = false;
}

void StereoChorus::process (float& left, float& right, float mix, float rateHz, float depth) noexcept
{
    if (leftLine.empty() || rightLine.empty())
        return;
    if (mix <= 0.001f)
    {
        // The phasor is not advanced while paused, so the modulation resumes at the phase where it
        // stopped.
        paused = true;
        return;
    }

    const int length = (int) leftLine.size();
    if (paused)
    {
        paused = false;
        writtenSinceResume = 0;
    }

    leftLine[(size_t) writeIndex] = left;
    rightLine[(size_t) writeIndex] = right;
    writtenSinceResume = std::min (writtenSinceResume + 1, length);

    if (std::abs (rateHz - cachedRateHz) > 1.0e-4f)
    {
        cachedRateHz = rateHz;
        const double theta = twoPi * (double) rateHz / sampleRate;
        stepCos = std::cos (theta);
        stepSin = std::sin (theta);
    }

    // Both new coordinates are formed from the old pair before either is stored; storing the sine
    // first would spoil the rotation.
    const double sin2 = stepCos * lfoSin + stepSin * lfoCos;
    const double cos2 = stepCos * lfoCos - stepSin * lfoSin;
    lfoSin = sin2;
    lfoCos = cos2;
    sampleCounter = (sampleCounter + 1) & 0x7fffffff;
    // Every 256 samples, one approximate inverse square root step corrects the radius: a squared
    // radius of 1.0002 gives a factor of 0.9999.
    if ((sampleCounter & 0xff) == 0)
    {
        // Keeps the rotating phasor on the unit circle against rounding drift.
        const double norm = 1.5 - 0.5 * (lfoCos * lfoCos + lfoSin * lfoSin);
        lfoCos *= norm;
        lfoSin *= norm;
    }

    const float b = baseDelay;
    const float d = std::clamp (depth, 0.0f, 1.0f) * depthSpan;
    const int written = writtenSinceResume;
    const int now = writeIndex;
    // Taps are read after this sample's write, so slot `now` is the latest write.
    const auto tap = [length, written, now] (const std::vector<float>& line, double distance)
    {
        double position = (double) now - distance;
        if (position < 0.0)
            position += length;
        if (position < 0.0)
            position += length;
        int index = (int) position;
        if (index >= length)
            index -= length;
        const float fraction = (float) (position - std::floor (position));
        const int nextIndex = index + 1 >= length ? 0 : index + 1;
        // The two neighbours are checked separately because, just after a resume, one can be
        // current while the other is still stale.
        const float a = currentOrSilence (line.data(), index, writesAgo (now, index, length), written, length);
        const float c = currentOrSilence (line.data(), nextIndex, writesAgo (now, nextIndex, length), written, length);
        return a + fraction * (c - a);
    };

    const float sinValue = (float) lfoSin, cosValue = (float) lfoCos;
    // Taps A and C swing in opposite directions, as do B and D a quarter cycle away, which moves
    // the two sides apart. At full depth A covers 8.5 to 19.5 ms and B 12 to 23 ms.
    const float tapA = tap (leftLine, (double) (b + sinValue * d));
    const float tapB = tap (rightLine, (double) (1.25f * b - cosValue * d));
    const float tapC = tap (rightLine, (double) (b - sinValue * d));
    const float tapD = tap (leftLine, (double) (1.25f * b + cosValue * d));
    const float wetLeft = 0.65f * tapA + 0.35f * tapB;
    const float wetRight = 0.65f * tapC + 0.35f * tapD;

    writeIndex = writeIndex + 1 >= length ? 0 : writeIndex + 1;

    left = (1.0f - 0.45f * mix) * left + mix * wetLeft;
    right = (1.0f - 0.45f * mix) * right + mix * wetRight;
}

//==============================================================================
void SyncedDelay::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 8000.0);
    // The slowest tempo of 40 BPM with a one-beat step needs 1.5 s, so 2.5 s of line holds every
    // division.
    const size_t length = 16 + (size_t) std::floor (2.5 * sampleRate);
    leftLine.assign (length, 0.0f);
    rightLine.assign (length, 0.0f);
    dampLeft = dampRight = 0.0f;
    writeIndex = 0;
    cachedBpm = -1.0;
    cachedDivision = -1;
    currentDelay = previousDelay = targetDelay = 1024;
    fadeCounter = 0;
    fadeLength = std::max (64, (int) std::lround (0.03 * sampleRate));
    fadeLengthInv = 1.0f / (float) fadeLength;
    initialised = false;
    writtenSinceResume = (std::int32_t) length; // zero-filled lines: every slot is current
    paused = false;
}

void SyncedDelay::process (float& left, float& right, double bpm, int division, float feedback, float mix) noexcept
{
    if (leftLine.empty() || rightLine.empty())
        return;
    if (mix <= 0.001f)
    {
        paused = true;
        return;
    }

    const int length = (int) leftLine.size();
    if (paused)
    {
        // Everything in the lines and the damping states predates the pause.
        paused = false;
        writtenSinceResume = 0;
        dampLeft = dampRight = 0.0f;
    }

    if (!initialised || division != cachedDivision || std::abs (bpm - cachedBpm) > 0.001)
    {
        cachedBpm = bpm;
        cachedDivision = division;
        // The lower bound also keeps a zero or negative tempo out of the division below. At 120
        // BPM, a dotted eighth at 48 kHz gives 0.5 * 0.75 * 48000 = 18000 samples.
        const double tempo = bpm > 40.0 ? std::min (bpm, 260.0) : 40.0;
        const long delay = std::lround (60.0 / tempo * delayDivisionToBeats (division) * sampleRate);
        targetDelay = (std::int32_t) std::clamp (delay, 64L, (long) (length - 4));
        if (!initialised)
        {
            // The first delay time is taken at once, with no old tap to fade from.
            currentDelay = previousDelay = targetDelay;
            fadeCounter = 0;
            initialised = true;
        }
    }

    // Only the latest target is picked up when a fade ends; times requested and replaced during
    // the fade are never used.
    if (fadeCounter == 0 && currentDelay != targetDelay)
    {
        previousDelay = currentDelay;
        currentDelay = targetDelay;
        fadeCounter = 1;
    }

    const int written = writtenSinceResume;
    const auto read = [this, length, written] (const std::vector<float>& line, int delay)
    {
        // This sample is not written yet, so the newest slot is one behind the write index and the
        // delay itself serves as the age.
        int index = writeIndex - delay;
        if (index < 0)
            index += length;
        return currentOrSilence (line.data(), index, delay, written, length);
    };

    float dl = read (leftLine, currentDelay);
    float dr = read (rightLine, currentDelay);

    if (fadeCounter > 0)
    {
        const float fade = fadeInCurve ((float) fadeCounter * fadeLengthInv);
        // The two weights add up to 1, so equal values in the old and new taps pass through
        // unchanged.
        const float g = fade * fade;
        dl = (1.0f - g) * read (leftLine, previousDelay) + g * dl;
        dr = (1.0f - g) * read (rightLine, previousDelay) + g * dr;
        if (++fadeCounter > fadeLength)
            fadeCounter = 0;
    }

    // Damping acts on the fed-back signal only; the output below takes the undamped echoes.
    dampLeft += (dl - dampLeft) * 0.36f;
    dampRight += (dr - dampRight) * 0.36f;

    // The cap keeps the feedback factor below 1, so the repeats lose level on each crossing
    // between the lines.
    const float f = std::clamp (feedback, 0.0f, 0.88f);
    // Both damping states are updated before either write, so each line gets the other's echo from
    // this same sample. The right line takes no direct input: its first echo comes after two delay
    // times, scaled by the feedback.
    leftLine[(size_t) writeIndex] = softClip (0.5f * (left + right) + dampRight * f);
    rightLine[(size_t) writeIndex] = softClip (f * dampLeft);
    writtenSinceResume = std::min (written + 1, length);

    writeIndex = writeIndex + 1 >= length ? 0 : writeIndex + 1;
    left += dl * mix;
    right += dr * mix;
}
} // namespace deze::sampler
