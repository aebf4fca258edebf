#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdlib>
#include <memory>

namespace deze::loops
{
/** The sample memory behind one long buffer of an offline render (a lane copy, a lane's part
    or the mix: tens of megabytes that are written once). Large blocks are aligned to 2 MiB
    and advised to use huge pages where the system allows it, so touching them for the first
    time costs a few page faults instead of one per 4 KiB; on systems without huge pages it
    is plain memory. The samples themselves are untouched by this choice.

    One render worker at a time; allocates. */
class OfflineSampleMemory
{
public:
    /** Points `buffer` at room for `channels` x `samples` floats held by this object, which
        must outlive the buffer's use of it; the samples are not cleared. Any memory held
        before is released. Throws std::bad_alloc when the room cannot be had. */
    void attach (juce::AudioBuffer<float>& buffer, int channels, int samples);

private:
    struct Release
    {
        void operator() (float* block) const noexcept { std::free (block); }
    };
    std::unique_ptr<float, Release> block;
};
} // namespace deze::loops
