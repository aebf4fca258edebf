#include "loops/engine/stretch/TimeStretcher.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
namespace
{
constexpr float silenceThreshold = 1e-15f;
constexpr float resetProductWeight = 0.1f;
} // namespace

TimeStretcher::TimeStretcher()
{
    std::random_device device;
    seedRandom ((std::uint32_t) device());
}

void TimeStretcher::configure (int blockLength, int hopLength, bool spreadComputation)
{
    // Guard against sizes that would make the rings meaningless; callers pass 0.04 s or
    // 0.12 s windows with a quarter-window hop.
    blockLength = std::max (4, blockLength);
    hopLength = std::clamp (hopLength, 1, blockLength);

    config.spreadComputation = spreadComputation;
    config.channels = StftFramer::channels;
    config.blockLength = blockLength;
    config.hopLength = hopLength;

    const auto quarterWindow = (std::size_t) (((blockLength + 1) / 2 + 1) / 2);
    config.fftLength = std::max (blockLength, 4 * (int) fastSize (quarterWindow));
    config.bands = config.fftLength / 2;
    config.inputLength = blockLength + hopLength + 1;
    config.longStep = (int) std::round ((float) config.fftLength / (float) hopLength);

    framer.configure (blockLength, hopLength, config.fftLength);
    framer.reset (resetProductWeight);
    stashedInput = framer.input;
    stashedOutput = framer.output;

    const auto stateCount = (std::size_t) (config.channels * config.bands);
    bandStates.assign (stateCount, {});
    previousPending = false;
    olderSpectra.assign (stateCount, {});
    impulseScratch.assign ((std::size_t) (2 * config.bands), 0.0f);
    forgetAnalyses();
    spectralPeaks.clear();
    spectralPeaks.reserve ((std::size_t) (config.bands / 2));
    bandEnergy.resize ((std::size_t) config.bands);
    smoothedEnergy.resize ((std::size_t) config.bands);
    frequencyMap.resize ((std::size_t) config.bands);
    predictions.resize (stateCount);
    verticalTerms.resize ((std::size_t) config.bands);
    linkWeights.assign ((std::size_t) (2 * config.bands), 1.0f);
    linksGated = false;
    identityMap = false;
    emptyFrom = config.bands;

    // Unit factor at angle 2 pi x hop x (b + 0.5) / fftLength for band b, built by the same
    // band-to-band recurrence every block would use.
    bandRotation.resize ((std::size_t) config.bands);
    mapRotation.resize ((std::size_t) config.bands);
    const float startAngle = 6.2831855f * (float) hopLength * 0.5f / (float) config.fftLength;
    const float stepAngle = 6.2831855f * (float) hopLength / (float) config.fftLength;
    std::complex<float> factor{std::cos (startAngle), std::sin (startAngle)};
    const std::complex<float> step{std::cos (stepAngle), std::sin (stepAngle)};
    for (auto& rotation : bandRotation)
    {
        rotation = factor;
        factor = {factor.real() * step.real() - factor.imag() * step.imag(),
                  factor.real() * step.imag() + factor.imag() * step.real()};
    }

    // The analysis window's spectrum from 0 to kernelRadius bands off its centre: the sum
    // of each pair of samples m either side of the peak times cos (2 pi d m / fftLength),
    // by the cosine recurrence.
    const auto& window = framer.analysisWindowValues();
    const int peak = framer.analysisOffset;
    kernelTable.assign ((std::size_t) (kernelRadius * kernelSteps + 2), 0.0f);
    for (std::size_t i = 0; i < kernelTable.size(); ++i)
    {
        const double angle = 6.283185307179586 * (double) i / (double) kernelSteps / (double) config.fftLength;
        const double twiceCos = 2.0 * std::cos (angle);
        double before = std::cos (-angle), now = 1.0, sum = 0.0;
        for (int m = 0; peak + m < blockLength || peak - m >= 0; ++m)
        {
            const double pair = (peak + m < blockLength ? (double) window[(std::size_t) (peak + m)] : 0.0) +
                                (m > 0 && peak - m >= 0 ? (double) window[(std::size_t) (peak - m)] : 0.0);
            sum += pair * now;
            const double next = twiceCos * now - before;
            before = now;
            now = next;
        }
        kernelTable[i] = (float) sum;
    }
    crowdedOutput.assign ((std::size_t) (config.channels * closePartialBands), {});
    crowdedAmplitude.assign ((std::size_t) (config.channels * closePartialBands), {});
    crowdedPartials.clear();
    crowdedPartials.reserve ((std::size_t) closePartialBands);
    crowdedPrevious.clear();
    crowdedPrevious.reserve ((std::size_t) closePartialBands);
    steadyTargets.clear();
    steadyTargets.reserve ((std::size_t) closePartialBands);
    crowdedEnd = 0;

    schedule = {};
    scratch.assign ((std::size_t) (blockLength + hopLength), 0.0f);
}

void TimeStretcher::setPitchRatio (float ratio, float toneLimit)
{
    // Only positive, finite ratios are pitches; anything else would turn the limit and the
    // frequency map into NaN, so it means no transposition.
    if (!(ratio > 0.0f && std::isfinite (ratio)))
        ratio = 1.0f;
    pitch.pitchRatio = ratio;
    pitch.toneLimit = toneLimit > 0.0f ? toneLimit / std::sqrt (ratio) : 1.0f;
}

void TimeStretcher::setPitchSemitones (float semitones, float toneLimit)
{
    setPitchRatio ((float) std::pow (2.0, (double) semitones / 12.0), toneLimit);
}

void TimeStretcher::reset()
{
    framer.reset (resetProductWeight);
    StftFramer::copyInput (framer.input, stashedInput);
    StftFramer::copyOutput (framer.output, stashedOutput);
    previousInputOffset = -1;
    clearBandStates();
    forgetAnalyses();
    schedule = {};
    termsReadyPart = -1;
    silenceCount = 0;
    silentOutput = 0;
    primed = false;
    randomGenerator.seed (randomSeed);
}

void TimeStretcher::clearBandStates()
{
    std::fill (bandStates.begin(), bandStates.end(), BandState{});
    previousPending = false;
    crowdedPrevious.clear();
    steadyTargets.clear();
    crowdedEnd = 0;
}

void TimeStretcher::forgetAnalyses()
{
    currentAnalysed = false;
    olderAnalysed = false;
    reusePrevious = false;
    placedValid = false;
}

int TimeStretcher::inputLatency() const
{
    return config.blockLength - framer.analysisOffset;
}

int TimeStretcher::outputLatency() const
{
    return (config.spreadComputation ? config.hopLength : 0) + framer.synthesisOffset;
}

void TimeStretcher::prime (const float* const* inputs, int inputCount, double playbackRate)
{
    inputCount = std::max (0, inputCount);
    const int m = config.blockLength + config.hopLength;
    const int start = std::max (0, inputCount - m);
    const int pad = m + start - inputCount;

    // The zero padding sits in front and is the same for both channels; the copied part is
    // overwritten per channel.
    std::fill (scratch.begin(), scratch.end(), 0.0f);
    float energy = 0.0f;
    for (int channel = 0; channel < config.channels; ++channel)
    {
        for (int i = start; i < inputCount; ++i)
        {
            const float v = inputs[channel][i];
            scratch[(std::size_t) (pad + i - start)] = v;
            energy += v * v;
        }
        framer.writeInput (channel, m, scratch.data());
    }
    framer.advanceInput (m);
    forgetAnalyses(); // the history was replaced

    if (energy >= silenceThreshold)
    {
        silenceCount = 0;
        silentOutput = 0;
        silenceFresh = true;
    }

    primed = true;
    primeStretchFactor =
        (double) config.hopLength * playbackRate > 1.0 ? (float) (1.0 / playbackRate) : (float) config.hopLength;
}

void TimeStretcher::copySourceUpTo (const float* const* inputs, int sourceIndex)
{
    const int n = std::min (sourceIndex - copiedInput, config.blockLength + config.hopLength);
    if (n > 0)
    {
        for (int channel = 0; channel < config.channels; ++channel)
            framer.writeInput (channel, n, inputs[channel] + (sourceIndex - n));
        framer.advanceInput (n);
    }
    copiedInput = std::max (copiedInput, sourceIndex);
}

void TimeStretcher::process (const float* const* inputs, int inputCount, float* const* outputs, int outputCount)
{
    inputCount = std::max (0, inputCount);
    outputCount = std::max (0, outputCount);

    if (config.bands == 0) // not configured: a caller error, answered with silence
    {
        for (int channel = 0; channel < StftFramer::channels; ++channel)
            std::fill (outputs[channel], outputs[channel] + outputCount, 0.0f);
        return;
    }

    float energy = 0.0f;
    for (int channel = 0; channel < config.channels; ++channel)
        for (int i = 0; i < inputCount; ++i)
            energy += inputs[channel][i] * inputs[channel][i];

    copiedInput = 0;
    if (energy < silenceThreshold)
    {
        // The last sound before the silence is still on its way out until the last block
        // that analysed it has been heard in full: at high playback rates the source runs
        // through two window lengths of silence well before that, so the output must have
        // been silent for as long too (the window, its hop of delay and the hop that spreading
        // adds, twice).
        const auto windowSpan = 2 * (std::uint64_t) (config.blockLength + config.hopLength);
        if (silenceCount >= 2 * (std::uint64_t) config.blockLength && silentOutput >= windowSpan)
        {
            // Silent bypass: the source (silence) passes straight through.
            if (silenceFresh)
            {
                silenceFresh = false;
                schedule = {};
                clearBandStates();
            }
            forgetAnalyses();
            for (int channel = 0; channel < config.channels; ++channel)
                for (int i = 0; i < outputCount; ++i)
                    outputs[channel][i] = inputCount > 0 ? inputs[channel][i % inputCount] : 0.0f;
            copySourceUpTo (inputs, inputCount);
            // The source moved on: the next analysis measures its distance from the last one
            // (kept from running away over hours of silence; any distance beyond a window
            // analyses afresh).
            previousInputOffset = std::max (previousInputOffset - inputCount, -2 * config.inputLength);
            return;
        }
        silenceCount += (std::uint64_t) inputCount;
        silentOutput += (std::uint64_t) outputCount;
    }
    else
    {
        if (!silenceFresh)
        {
            // Sound after a bypass: the history holds the silence before it, as a prime would
            // leave it, and the first block takes this call's speed for its stretch.
            primed = true;
            primeStretchFactor = inputCount > 0 ? (float) outputCount / (float) inputCount : (float) config.hopLength;
        }
        silenceFresh = true;
        silenceCount = 0;
        silentOutput = 0;
    }

    const auto hop = (std::uint64_t) config.hopLength;
    const bool spread = config.spreadComputation;
    auto& reading = spread ? stashedOutput : framer.output;

    for (int i = 0; i < outputCount; ++i)
    {
        bool startedHere = false;
        if (schedule.samplesSinceBlock >= hop)
        {
            startBlock (inputs, inputCount, outputCount, i);
            startedHere = true;
        }

        std::uint64_t target = schedule.nextStep;
        if (spread)
        {
            // Steps due by this sample, spread evenly so the last runs by the hop's last
            // sample (non-negative, so the conversion is the floor).
            const float due =
                (float) (schedule.samplesSinceBlock + 1) / (float) hop * ((float) schedule.stepCount + 0.999f);
            target = std::min (schedule.stepCount, (std::uint64_t) due);
        }
        else if (startedHere)
        {
            target = schedule.stepCount;
        }
        while (schedule.nextStep < target)
            runStep (schedule.nextStep++);

        schedule.samplesSinceBlock += 1;
        outputs[0][i] = framer.readOutput (reading, 0);
        outputs[1][i] = framer.readOutput (reading, 1);
        framer.advanceOutput (reading, 1);
    }

    copySourceUpTo (inputs, inputCount);
    previousInputOffset -= inputCount;
}

void TimeStretcher::startBlock (const float* const* inputs, int inputCount, int outputCount, int outputIndex)
{
    const int hop = config.hopLength;
    schedule.samplesSinceBlock = 0;
    schedule.nextStep = 0;
    schedule.stepCount = 0;
    termsReadyPart = -1;
    blockOutputGain = 1.0f;

    const int offset = (int) std::round ((float) outputIndex * (float) inputCount / (float) outputCount);
    const int distance = offset - previousInputOffset;
    previousInputOffset = offset;
    copySourceUpTo (inputs, offset);

    if (config.spreadComputation)
    {
        // The block's analyses read the history as it is now, while later samples of this
        // hop keep arriving; the output is read from a copy of its next hop while the live accumulator,
        // one hop ahead, receives this block's synthesis.
        StftFramer::copyInput (framer.input, stashedInput);
        StftFramer::copyOutputAhead (framer.output, stashedOutput, hop);
        framer.advanceOutput (framer.output, hop);
    }

    const auto channelSteps = (std::uint64_t) (config.channels + 1);
    schedule.newSpectrum = primed || distance > 0;
    schedule.frequencyMapped = pitch.pitchRatio != 1.0f;
    reusePrevious = false;
    if (schedule.newSpectrum)
    {
        // Phase differences need the previous analysis exactly one hop back: the last one
        // when it lies there (within a sample), the one before it when that lies exactly there
        // (a copy of the very spectra a new analysis would give), else a new one.
        schedule.reanalysePrevious = primed || std::abs (distance - hop) > 1;
        if (schedule.reanalysePrevious && analysisReuse && !primed && currentAnalysed && olderAnalysed &&
            olderDistance + distance == hop)
        {
            schedule.reanalysePrevious = false;
            reusePrevious = true;
            schedule.stepCount += 1;
        }
        if (schedule.reanalysePrevious)
            schedule.stepCount += channelSteps;
        schedule.stepCount += channelSteps;
    }
    else
    {
        forgetAnalyses(); // the analyses no longer stand at the distances counted from here
        // Without a new analysis the previous spectra are read as they are.
        if (previousPending)
            storePrevious();
        previousPending = false;
    }
    blockDistance = distance;
    analysisDistance = schedule.reanalysePrevious ? hop : (reusePrevious ? olderDistance + distance : distance);
    schedule.stretchFactor = primed ? primeStretchFactor : (float) hop / (float) std::max (1, distance);
    primed = false;

    spectralStepCount = (schedule.newSpectrum ? 2u : 0u) + (schedule.frequencyMapped ? 4u : 0u) + 1u + 2u + 8u +
                        (schedule.newSpectrum ? 1u : 0u);
    schedule.stepCount += spectralStepCount + 1 + 2;
}

void TimeStretcher::runStep (std::uint64_t step)
{
    const int channels = config.channels;
    const auto& history = config.spreadComputation ? stashedInput : framer.input;

    auto copySpectra = [this, channels] (std::complex<float> BandState::*field)
    {
        for (int channel = 0; channel < channels; ++channel)
        {
            const auto* spectrum = framer.spectrum (channel);
            auto* state = states (channel);
            for (int b = 0; b < config.bands; ++b)
                state[b].*field = spectrum[b];
        }
    };

    if (schedule.newSpectrum)
    {
        if (reusePrevious)
        {
            if (step == 0)
            {
                for (int channel = 0; channel < channels; ++channel)
                {
                    const auto* older = olderSpectra.data() + (std::size_t) channel * (std::size_t) config.bands;
                    auto* state = states (channel);
                    for (int b = 0; b < config.bands; ++b)
                        state[b].previous = older[b];
                }
                previousPending = false;
                return;
            }
            step -= 1;
        }
        if (schedule.reanalysePrevious)
        {
            if (step < (std::uint64_t) channels)
                return framer.analyse ((int) step, config.hopLength, history);
            if (step == (std::uint64_t) channels)
            {
                previousPending = false;
                return copySpectra (&BandState::previous);
            }
            step -= (std::uint64_t) channels + 1;
        }
        if (step < (std::uint64_t) channels)
            return framer.analyse ((int) step, 0, history);
        if (step == (std::uint64_t) channels)
        {
            // The last analysis becomes the one before this block's, kept where the next
            // block can use it: when the source moves about half a hop per block.
            olderAnalysed = currentAnalysed && std::abs (2 * blockDistance - config.hopLength) <= 2;
            if (olderAnalysed)
                for (int channel = 0; channel < channels; ++channel)
                {
                    auto* older = olderSpectra.data() + (std::size_t) channel * (std::size_t) config.bands;
                    const auto* state = states (channel);
                    for (int b = 0; b < config.bands; ++b)
                        older[b] = state[b].current;
                }
            olderDistance = blockDistance;
            currentAnalysed = true;
            if (previousPending)
            {
                // The last analysis, one hop back, is this block's previous one.
                for (int channel = 0; channel < channels; ++channel)
                {
                    const auto* spectrum = framer.spectrum (channel);
                    auto* state = states (channel);
                    for (int b = 0; b < config.bands; ++b)
                    {
                        state[b].previous = state[b].current;
                        state[b].current = spectrum[b];
                    }
                }
                previousPending = false;
                return;
            }
            return copySpectra (&BandState::current);
        }
        step -= (std::uint64_t) channels + 1;
    }

    if (step < spectralStepCount)
        return runSpectralStep (step);
    step -= spectralStepCount;

    if (step == 0)
    {
        for (int channel = 0; channel < channels; ++channel)
        {
            auto* spectrum = framer.spectrum (channel);
            const auto* state = states (channel);
            if (blockOutputGain == 1.0f)
                for (int b = 0; b < config.bands; ++b)
                    spectrum[b] = state[b].output;
            else
                for (int b = 0; b < config.bands; ++b)
                    spectrum[b] = state[b].output * blockOutputGain;
        }
        return;
    }
    framer.synthesise ((int) step - 1);
}
} // namespace deze::loops
