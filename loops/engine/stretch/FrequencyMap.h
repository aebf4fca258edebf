#pragma once

#include <vector>

namespace deze::loops
{
/** One output band of the pitch-shift frequency map: the fractional source band it reads
    and d sourceBin / d band there. */
struct FrequencyMapPoint
{
    float sourceBin = 0.0f;
    float gradient = 1.0f;
};

/** A spectral peak: the energy centroid of a run of prominent bands and where the pitch
    map moves it. */
struct SpectralPeak
{
    float sourceBin = 0.0f;
    float targetBin = 0.0f;
    /** Whether the phase advance between two analyses confirmed the position (a steady
        partial rather than noise or a transient). */
    bool steady = false;
};

/** The pitch map for a normalised frequency (cycles per sample): scaled by `pitchRatio` up
    to `toneLimit`, shifted by a constant offset above it. */
inline float mapPitch (float frequency, float pitchRatio, float toneLimit)
{
    return frequency <= toneLimit ? frequency * pitchRatio : frequency + toneLimit * (pitchRatio - 1.0f);
}

/** One smoothing pass over `energy`: a one-pole filter run from the top band down and
    then back up, carrying `state` in and out. */
void smoothEnergy (float* energy, int bands, float slew, float& state);

/** Finds runs of bands whose energy exceeds its smoothed version and records each run's
    centroid and its pitch-mapped target (in bands, for band b centred on (b + 0.5) /
    fftLength). `peaks` is cleared first and needs capacity for bands / 2 entries, so it
    never allocates. */
void findSpectralPeaks (const float* bandEnergy, const float* smoothedEnergy, int bands, int fftLength,
                        float pitchRatio, float toneLimit, std::vector<SpectralPeak>& peaks);

/** Every output band reads its own source band. */
void setIdentityMap (FrequencyMapPoint* map, int bands);

/** The map that moves every peak to its target: a constant shift below the first and above
    the last peak, each peak's own shift for `holdBands` bands around its target (at most a
    third of the way to its neighbour), and a smooth (cubic) blend of the neighbouring
    peaks' shifts between. Without peaks it is the identity. */
void buildFrequencyMap (const std::vector<SpectralPeak>& peaks, FrequencyMapPoint* map, int bands,
                        float holdBands = 0.0f);
} // namespace deze::loops
