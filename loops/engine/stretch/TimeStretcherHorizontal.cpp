// The horizontal (time) phase prediction of one stretcher block: each band's phase carried on
// from the previous block along its own frequency.

#include "loops/engine/stretch/StretchComplex.h"
#include "loops/engine/stretch/TimeStretcher.h"

#include <algorithm>
#include <cmath>

namespace deze::loops
{
using namespace stretch_complex;

void TimeStretcher::predictHorizontally (int channel)
{
    const int bands = config.bands;
    auto* state = states (channel);
    auto* prediction = predictionsOf (channel);
    const auto* map = frequencyMap.data();
    static const BandState outside{};

    // The output was advanced by its own band's centre over the hop; the source's phase
    // difference over the hop, less the advance at the position it is read, adds the
    // partial's offset from that position. Output band b then moves at the source
    // frequency plus (b - sourceBin) bands, which puts a mapped peak exactly on its target.
    // Without a new analysis nothing was advanced and the phases hold.
    const bool advanced = schedule.newSpectrum;
    const auto* rotation = reinterpret_cast<const float*> (identityMap ? bandRotation.data() : mapRotation.data());

    const int end = emptyFrom;
    const int wideEnd = widePaths && !identityMap ? predictHorizontallyWide (channel, advanced, end) : 0;
    for (int b = end; b < bands; ++b)
    {
        // Both interpolated bands lie outside the spectrum: nothing to read, nothing heard.
        prediction[b] = {};
        state[b].output = {};
    }
    for (int b = wideEnd; b < end; ++b)
    {
        auto& p = prediction[b];
        const float previousEnergy = p.energy;
        float energy, sr, si, qr, qi;
        if (identityMap)
        {
            // Every band reads itself: interpolation at a whole band is the band's value.
            energy = state[b].energy;
            sr = state[b].current.real();
            si = state[b].current.imag();
            qr = state[b].previous.real();
            qi = state[b].previous.imag();
        }
        else
        {
            // Linear interpolation of energy, current and previous at the source band;
            // bands outside the spectrum read as zero.
            const float x = map[b].sourceBin;
            int index = (int) x;
            if ((float) index > x)
                --index;
            const float f = x - (float) index;
            const auto& low = (index >= 0 && index < bands) ? state[index] : outside;
            const auto& high = (index + 1 >= 0 && index + 1 < bands) ? state[index + 1] : outside;
            energy = (low.energy + (high.energy - low.energy) * f) * std::max (0.0f, map[b].gradient);
            sr = low.current.real() + (high.current.real() - low.current.real()) * f;
            si = low.current.imag() + (high.current.imag() - low.current.imag()) * f;
            qr = low.previous.real() + (high.previous.real() - low.previous.real()) * f;
            qi = low.previous.imag() + (high.previous.imag() - low.previous.imag()) * f;
        }
        p.energy = energy;
        p.spectrum = {sr, si};

        // q x the advance at the read position, then output x (spectrum x conj (q)) / norm
        if (advanced)
        {
            const float wr = rotation[2 * b], wi = rotation[2 * b + 1];
            const float rr = qr * wr - qi * wi;
            qi = qr * wi + qi * wr;
            qr = rr;
        }
        const float norm = std::max (energy, previousEnergy) + 1e-15f;
        const float dr = sr * qr + si * qi, di = si * qr - sr * qi;
        auto* output = reinterpret_cast<float*> (&state[b].output);
        const float outR = output[0], outI = output[1];
        output[0] = (outR * dr - outI * di) / norm;
        output[1] = (outR * di + outI * dr) / norm;
    }
}
} // namespace deze::loops
