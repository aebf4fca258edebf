#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>

namespace deze
{
/** How convertSoundRate reads and reports. Plain data. */
struct SoundRateOptions
{
    /** Source samples per converted sample; 0 takes sourceRate / targetRate. A loop passes its
        own (its length over its converted length) so it keeps a whole number of samples. */
    double step = 0.0;
    /** Converted samples to make; 0 takes ceil (source length * targetRate / sourceRate). */
    int length = 0;
    /** The converted index of the output's first sample: negative reads what a sound rings
        into ahead of its start. */
    int first = 0;
    /** Source sample `index` of channel `channel` outside the buffer (index < 0 or >= its
        length): a loop's wrap or its predicted continuation. Without it, silence. Asked only
        for converted samples within the filter's reach of an end. */
    std::function<float (int channel, juce::int64 index)> outside;
    /** Asked between chunks of about 8,192 converted frames (well under a few tens of
        milliseconds of work each): true ends the conversion (false). */
    std::function<bool()> cancelled;
    /** Told the fraction done (0..1] after every chunk. */
    std::function<void (double)> progress;
};

/** Converts a sound from its file's rate to the engine's, band-limited: a Kaiser-windowed
    sinc read at every converted position (position k * step of the source, no delay). Going
    down, content above the new Nyquist is at least 70 dB down and the band up to 0.9 of it
    stays flat within 0.01 dB; going up, the source's band is kept flat to 0.9 of its Nyquist
    and its images above 1.1 of it are removed. An exact 2:1 or 4:1 keeps a one-sample click's
    energy whatever its phase. `out` becomes `source`'s channels by `options.length` samples;
    `source` is only read (it and `out` are the only copies of the sound). False when cancelled,
    when a rate or the step is not positive, or when the length is out of range.
    Loading threads; allocates `out` and the filter's table (under 4 MB).
*/
bool convertSoundRate (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate,
                       juce::AudioBuffer<float>& out, const SoundRateOptions& options = {});

/** A sound shared read-only between loading threads, the audio thread and renders. */
using SharedSoundBuffer = std::shared_ptr<const juce::AudioBuffer<float>>;

/** `sound`, decoded at `fileRate`, for playing at `engineRate`: the sound itself when the two
    differ by 1 Hz or less or there is no engine rate yet (0), else its conversion by
    convertSoundRate, whose rate `playRate` receives (the file's when nothing was converted).
    Null when `sound` is null or the conversion fails or is cancelled. Loading threads and
    the thread that prepares; allocates the converted copy. */
SharedSoundBuffer soundAtEngineRate (const SharedSoundBuffer& sound, double fileRate, double engineRate,
                                     double& playRate, const std::function<bool()>& cancelled = {});

/** How far the filter convertSoundRate uses reaches on each side of a converted sample, in
    source samples, for `step` source samples per converted one. Any thread; pure. */
double soundRateFilterReach (double step) noexcept;
} // namespace deze
