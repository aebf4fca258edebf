#pragma once

#include "loops/engine/stretch/FrequencyMap.h"
#include "loops/engine/stretch/StftFramer.h"

#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace deze::loops
{
/** Spectral time stretcher and pitch shifter for two channels.

    Every hop it analyses the source at the position that matches the current output
    position, predicts each output band's phase from the previous hop and from its
    neighbouring bands, moves spectral peaks to their pitch-shifted frequencies and
    overlap-adds the resynthesised block into the output. How much source a `process` call
    consumes for its output is up to the caller and may change from call to call.

    Threading: one thread at a time (the audio thread under the engine lock, or an offline
    render's worker). `configure` allocates; after it no member allocates, locks or throws.
    `process` must not be called before `configure`. */
class TimeStretcher
{
public:
    /** Seeds the random time offsets from the platform's random source; no buffers yet. */
    TimeStretcher();

    /** Sizes and clears everything for a window of `blockLength` samples moving by
        `hopLength`. With `spreadComputation` one block's work is spread over the samples of
        its hop, at the price of one hop of extra output latency. Allocates. */
    void configure (int blockLength, int hopLength, bool spreadComputation);

    /** Frequency multiplier, and the normalised frequency above which the shift becomes a
        constant offset (divided by sqrt (ratio); a limit of 0 or less means 1). */
    void setPitchRatio (float ratio, float toneLimit);
    void setPitchSemitones (float semitones, float toneLimit);

    /** Forgets all history without reallocating, and restarts the random time offsets from
        their seed: what a reset and prime at a position play next depends only on the source. */
    void reset();

    /** Loads the source samples just before the next read position into the history, so
        the next block analyses real material instead of silence. `inputCount` may be
        smaller than blockLength + hopLength; the missing history reads as zeros. */
    void prime (const float* const* inputs, int inputCount, double playbackRate);

    /** Consumes `inputCount` source samples per channel and writes `outputCount` output
        samples per channel. */
    void process (const float* const* inputs, int inputCount, float* const* outputs, int outputCount);

    int inputLatency() const;
    int outputLatency() const;
    int blockLength() const { return config.blockLength; }
    int hopLength() const { return config.hopLength; }
    int fftLength() const { return config.fftLength; }
    int bands() const { return config.bands; }
    int longStep() const { return config.longStep; }
    float pitchRatio() const { return pitch.pitchRatio; }
    float toneLimit() const { return pitch.toneLimit; }

    /** Restarts the random time offsets from a known seed (and from it again at every
        reset), so runs repeat. */
    void seedRandom (std::uint32_t seed)
    {
        randomSeed = seed;
        randomGenerator.seed (seed);
    }

    /** Whether per-band passes may run eight bands at a time (AVX2, where the processor has
        it; the default). Both ways give identical output; tests compare them. */
    void useWidePaths (bool enabled) { widePaths = enabled && cpuHasWidePaths(); }
    bool usesWidePaths() const { return widePaths; }

    /** Whether a block whose previous analysis falls on the one before the last copies it
        instead of analysing again (the default). Both ways give identical output; tests
        compare them. */
    void useAnalysisReuse (bool enabled) { analysisReuse = enabled; }

private:
    struct Configuration
    {
        int channels = 2;
        int blockLength = 0;
        int hopLength = 0;
        bool spreadComputation = false;
        int fftLength = 0;
        int bands = 0;
        int inputLength = 0;
        int longStep = 0;
    };

    struct PitchSettings
    {
        float pitchRatio = 1.0f;
        float toneLimit = 0.5f;
    };

    struct BlockSchedule
    {
        std::uint64_t samplesSinceBlock = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t nextStep = 0;
        std::uint64_t stepCount = 0;
        bool newSpectrum = false;
        bool reanalysePrevious = false;
        bool frequencyMapped = false;
        float stretchFactor = 0.0f;
    };

    struct BandState
    {
        std::complex<float> current, previous, output;
        float energy = 0.0f;
    };

    struct BandPrediction
    {
        float energy = 0.0f;
        std::complex<float> spectrum;
    };

    // Scheduling (TimeStretcher.cpp)
    void copySourceUpTo (const float* const* inputs, int sourceIndex);
    void startBlock (const float* const* inputs, int inputCount, int outputCount, int outputIndex);
    void runStep (std::uint64_t step);
    void clearBandStates();
    void forgetAnalyses();

    // Spectral processing (TimeStretcherBands.cpp)
    void runSpectralStep (std::uint64_t step);
    void rotateChannel (int channel);
    void measureEnergy (bool intoBandEnergy);
    void findPeaks();
    void buildMap();
    void weighLinks();
    void predictHorizontally (int channel);
    void predictVertically (int part);
    /** The vertical prediction's first pass for band b (see verticalTerms). */
    void verticalTermsAt (int b, bool random, float lower, float upper);
    /** The bands, from 0, where the partials of low tones stand closest (below about 375 Hz
        with a 0.12 s window); verticalTermsAt holds their time offset down there. */
    static constexpr int closePartialBands = 48;
    /** Where the first pass of one part with the fixed offset t stands: bands before
        `next` are done, groups of eight run up to groupsEnd, single bands up to `end`. */
    struct TermsCursor
    {
        int next = 0, end = 0, groupsEnd = 0;
        float offset = 0.0f;
    };
    TermsCursor startVerticalTerms (int part, float t);
    void finishVerticalTerms (TermsCursor& cursor);
    /** For a frequency-mapped block whose transposed partials crowd the lowest bands (their
        main lobes overlap once moved), the output of those bands as the sum of each partial's
        own window spectrum at its target, with its phase carried on from the last block's at
        its new frequency; sets crowdedEnd (0 where nothing crowds). */
    void synthesiseCrowdedPartials();
    /** The analysis window's spectrum (real: the window is symmetric about its peak)
        `distance` bands from its centre; 0 beyond kernelRadius. */
    float windowKernel (float distance) const;
    static constexpr int kernelRadius = 4;
    static constexpr int kernelSteps = 64; // table entries per band
    /** Transposed partials closer than this (bands) have overlapping main lobes (about 2.1
        bands either side), where one phase per band cannot carry both. */
    static constexpr float crowdedSpacing = 4.5f;
    /** Partials further apart than this leave a gap the crowded region may end in. */
    static constexpr float crowdedGap = 5.0f;
    void storePrevious();
    /** For a block with one dominant transient, the fixed time offset that places it
        without wrapping; 0 for any other block. */
    float transientOffset (float stretch);
    /** The phase step from band to band of one of each band's
        spectra, and how far one impulse explains them (see transientOffset). */
    struct ImpulseSums
    {
        float step = 0.0f, coherence = 0.0f;
    };
    ImpulseSums impulseSums (std::complex<float> BandState::*spectrum);
    static constexpr float transientCoherence = 0.3f;
    /** For a block sped up by `stretch` (below 1) whose energy is centred where the phase
        turns by `bandStep` from one band to the next: the ratio of the analysis window's
        weight where the block's sound is heard to its weight where it was analysed. */
    float compressionGain (float bandStep, float stretch) const;
    static constexpr float maxCompressionGain = 8.0f;
    /** Where the dominant transient of the current analysis stands, in samples from its
        window's peak: the energy centre of the unwindowed samples around `windowedCentre`
        (the centre its windowed spectrum gives), refined twice. The history's hop before the
        window counts too, so a transient that began before the window is centred whole. */
    float transientCentre (float windowedCentre);
    /** The energy, summed over the channels, of samples from .. to - 1 of the current
        analysis window (from -hopLength on, at most blockLength of them), into the start of
        `scratch`, which it returns. */
    float* historyEnergies (int from, int to);
    /** Where the attack of the transient centred `centre` samples from the window's peak
        starts, in samples from that peak: going back from the loudest part of its rise, just
        after the last sample where the energy over a short run still lies under a sixteenth
        of that loudest. The centre itself where no quiet lies before it (no distinct attack). */
    float transientOnset (float centre);
    /** The share of the current analysis window's unwindowed energy that lies within
        blockLength / 8 of `centre` (samples from the window's peak). */
    float energyNear (float centre);
    /** For a block sped up by `stretch` (below 1) that transientOffset places as a whole, with
        its transient `centre` samples from the window's peak, heard stretch x centre + `shift`
        samples from the output's: the gain that gives the transient, summed over every block
        that holds it, the level of steady sound (at most maxCompressionGain). */
    float placedTransientGain (float centre, float stretch, float shift);
    /** For a block sped up by `stretch` right after one that placed a transient: whether that
        transient is still the block's, where the previous block put it; if so the block is
        placed the same way, with the same gain. */
    bool followPlacedTransient (float stretch);
    /** The output of bands first .. end - 1 for a block that transientOffset placed. */
    void placeTransient (int first, int end, float offset);
    float drawTimeOffset (bool random, float lower, float upper);

    // Eight-wide forms (TimeStretcherWide.cpp, AVX2).
    static bool cpuHasWidePaths() noexcept;
    /** The vertical prediction's first pass for bands from .. to - 1, all of which have every
        neighbour term, with the fixed time offset t; returns the first band not done (the
        rest of a group of eight). */
    int verticalTermsWide (int from, int to, float t) noexcept;
    /** The horizontal prediction of one channel through a frequency map, from band 0 in
        groups of eight up to `end`; returns the first band not done. */
    int predictHorizontallyWide (int channel, bool advanced, int end) noexcept;
    /** The map's per-band rotations from band 0 in groups of eight up to `end`; returns the
        first band not done. */
    int mapRotationsWide (float bandAdvance, int end) noexcept;
    /** impulseSums' lane sums (nine rows of eight lanes, in its order) of one channel's
        spectrum as real and imaginary arrays, from band 8 in groups of eight; returns the
        first band not done. */
    static int impulseSumsWide (const float* re, const float* im, int bands, float (*lane)[8]) noexcept;

    BandState* states (int channel) { return bandStates.data() + (std::size_t) channel * (std::size_t) config.bands; }
    BandPrediction* predictionsOf (int channel)
    {
        return predictions.data() + (std::size_t) channel * (std::size_t) config.bands;
    }

    Configuration config;
    PitchSettings pitch;

    std::uint64_t silenceCount = 0; // source samples of consecutive silent calls
    std::uint64_t silentOutput = 0; // output samples of those calls
    bool silenceFresh = true;
    bool primed = false;
    float primeStretchFactor = 1.0f;
    int previousInputOffset = -1;
    BlockSchedule schedule;
    std::uint64_t spectralStepCount = 0;
    float smoothingState = 0.0f;
    std::mt19937 randomGenerator;
    std::uint32_t randomSeed = 0;
    bool widePaths = cpuHasWidePaths();
    bool identityMap = false; // frequencyMap currently holds the identity
    // The first band whose map position lies wholly above the source spectrum (a transposition
    // down moves the top of the spectrum past the highest band): from it on every band reads
    // nothing, so its prediction and output are zero and its per-band passes are skipped.
    int emptyFrom = 0;
    int analysisDistance = 0; // source samples between the block's previous and current analyses

    // The analysis before the last one, kept so that a block whose previous analysis (one hop
    // back) falls on it copies it instead of analysing again: at a stretch of 2 every other
    // analysis is one hop back from the block two later. Valid while the history ran on
    // without a prime, reset or bypass since it was analysed.
    std::vector<std::complex<float>> olderSpectra; // channels x bands
    bool analysisReuse = true;
    bool currentAnalysed = false; // the bands' current spectra are the last block's analysis
    bool olderAnalysed = false;   // olderSpectra holds the analysis olderDistance before them
    int olderDistance = 0;
    int blockDistance = 0;      // source samples between the last analysis and this block's
    bool reusePrevious = false; // this block copies olderSpectra as its previous spectra
    // The bands' previous spectra are due to become their current ones (the last block analysed
    // anew). The copy waits until the next block reads them: a block that analyses its
    // previous spectra again or copies olderSpectra replaces them, and then needs no copy.
    bool previousPending = false;
    int copiedInput = 0; // source index of the current process call copied into the history

    std::vector<BandState> bandStates;       // channels x bands, channel-major
    std::vector<BandPrediction> predictions; // channels x bands
    std::vector<float> bandEnergy, smoothedEnergy;
    std::vector<FrequencyMapPoint> frequencyMap;
    std::vector<SpectralPeak> spectralPeaks;
    std::vector<float> scratch;        // blockLength + hopLength: prime's history, the transient measures' energies
    std::vector<float> impulseScratch; // one channel's spectrum as real parts, then imaginary parts
    std::vector<std::complex<float>> bandRotation; // per band, the phase advance of one hop
    std::vector<std::complex<float>> mapRotation;  // per band, that advance at its mapped source position

    // Per band, how far the vertical prediction may lean on the band below it and on the band
    // longStep below (interleaved): 1 where the frequency map moves both by the same shift,
    // falling to 0 where they belong to differently shifted partials. Used while linksGated.
    std::vector<float> linkWeights;
    bool linksGated = false;

    // Per band, the vertical prediction's neighbour terms (each still to be multiplied by
    // that neighbour's output) and the loudest channel, worked out ahead of the serial pass.
    struct VerticalTerms
    {
        std::complex<float> below, belowFar, above, aboveFar;
        int loudest = 0;
        // The other channel's output, which keeps its phase difference to the loudest one's:
        // the loudest one's output x followTurn x followScale, or, where that difference is
        // too faint to carry a phase (followDirect), followTurn itself.
        std::complex<float> followTurn;
        float followScale = 0.0f;
        int followDirect = 0;
    };
    std::vector<VerticalTerms> verticalTerms;
    int termsReadyPart = -1;           // the part whose first pass the previous part's serial pass did
    float blockTransientOffset = 0.0f; // transientOffset of the current block, from its first part
    float blockOutputGain = 1.0f;      // transientOffset's level for the block (compressionGain, a dropped transient)
    float transientStep = 0.0f;        // phase step from band to band of that transient
    float transientShift = 0.0f;       // samples the transient is heard after offset x its centre
    // The transient the last block placed while sped up: its centre in samples from that
    // block's window peak, its shift and its gain. Valid while the analyses ran on block by
    // block.
    float placedCentre = 0.0f, placedShift = 0.0f, placedGain = 1.0f;
    bool placedValid = false;

    // The crowded low bands (synthesiseCrowdedPartials): the window's spectrum, the output of
    // bands 0 .. crowdedEnd - 1 per channel, and the partials synthesised there in the last
    // block (target band and the unit phase of their channel sum at the output's window peak).
    struct CrowdedPartial
    {
        float targetBin = 0.0f;
        std::complex<float> phase;
    };
    std::vector<float> kernelTable;
    std::vector<std::complex<float>> crowdedOutput;    // channels x closePartialBands
    std::vector<std::complex<float>> crowdedAmplitude; // channels x partials, this block
    std::vector<CrowdedPartial> crowdedPartials, crowdedPrevious;
    std::vector<float> steadyTargets; // the last block's steady peaks below closePartialBands
    int crowdedEnd = 0;

    StftFramer framer;
    StftFramer::InputHistory stashedInput;
    StftFramer::OutputAccumulator stashedOutput;
};
} // namespace deze::loops
