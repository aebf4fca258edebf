// Offline rendering of one lane or of the whole mix into 24-bit stereo WAV files, for the
// editor's drag-out. The lanes are copied under the decode mutex; the render itself runs
// without any lock on private stretchers, strips and master chain, so the live engine and
// the audio thread are never disturbed.
//
// A render is written to a temporary file next to the destination, which replaces the
// destination only once the new file is complete: a failed render leaves the previous file.

#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include "loops/engine/lane/OfflineRenderThreads.h"
#include "suite/audio/WavFileWriter.h"

#include <cmath>
#include <vector>

using deze::loops::LaneRenderCopy;
using deze::loops::PlaybackGeometry;

namespace
{
constexpr double maximumSeconds = 120.0;
// A write that stopped short (disk full) or a replacement that failed: the destination keeps
// its previous file.
constexpr const char* incompleteWriteError = "Could not write the WAV file completely.";
// A lane of the mix that could not be copied or rendered (out of memory).
constexpr const char* laneFailedError = "Could not render every lane of the mix.";

void setError (juce::String* error, const char* text)
{
    if (error != nullptr)
        *error = text;
}

int cappedLength (double rate, int passLength)
{
    return std::min ((int) (maximumSeconds * rate), std::max (64, passLength));
}

// Writes the buffer's two channels as 24-bit WAV at `rate` beside `destination`, which the
// new file replaces only once it is complete: any failure, including a write that stops
// half-way (a full disk), leaves the destination as it was.
bool writeWavFile (const juce::File& destination, const juce::AudioBuffer<float>& buffer, double rate,
                   const char* openError, juce::String* error)
{
    switch (deze::writeWavFileReplacing (destination, buffer, rate, 24))
    {
        case deze::WavWriteResult::written:
            return true;
        case deze::WavWriteResult::cannotOpen:
            setError (error, openError);
            return false;
        case deze::WavWriteResult::noWriter:
            setError (error, "Failed to initialize 24-bit WAV writer.");
            return false;
        case deze::WavWriteResult::incomplete:
            break;
    }
    setError (error, incompleteWriteError);
    return false;
}

// Threads for a mix of the lanes in `order`: `requested` when set; by default only lanes
// that go through a stretcher are worth a thread of their own (a lane read straight from its
// source costs little more than the extra buffer it would need), so a mix with fewer than
// two of them renders on the calling thread.
int mixThreads (int requested, const std::vector<size_t>& order,
                const std::array<PlaybackGeometry, DazoVozovaAudioProcessor::numLanes>& geometries)
{
    const int jobs = (int) order.size();
    int stretched = 0;
    for (const auto lane : order)
        stretched += deze::loops::rendersThroughStretcher (geometries[lane]) ? 1 : 0;
    return std::min (jobs,
                     requested > 0 ? requested : (stretched > 1 ? deze::loops::defaultOfflineThreads (stretched) : 1));
}
} // namespace

// `mix` comes sized but not cleared: each buffer is cleared by the thread that renders into
// it, so the first touch of fresh memory is spread over the threads as well.
void DazoVozovaAudioProcessor::renderMixLanes (std::array<LaneRenderCopy, numLanes>& copies,
                                               const std::array<PlaybackGeometry, numLanes>& geometries,
                                               const std::vector<size_t>& order, double rate,
                                               juce::AudioBuffer<float>& mix,
                                               const std::function<void (int first, int end)>& master)
{
    const int length = mix.getNumSamples();
    const int jobs = (int) order.size();
    const int threads = mixThreads (mixRenderThreads.load(), order, geometries);

    // Lanes render into buffers of their own, the first straight into the mix, and are
    // added in lane order: the sums are those of rendering them one after another into the
    // mix, so the file does not depend on the thread count.
    std::vector<juce::AudioBuffer<float>> parts;
    std::vector<deze::loops::OfflineSampleMemory> partMemory;
    if (threads > 1)
    {
        try
        {
            parts.resize ((size_t) jobs - 1);
            partMemory.resize (parts.size());
            for (size_t j = 0; j < parts.size(); ++j)
                partMemory[j].attach (parts[j], 2, length); // cleared by its job
        }
        catch (const std::bad_alloc&)
        {
            parts.clear(); // not enough memory for side-by-side lanes: render them in turn
        }
    }

    if (parts.empty())
    {
        mix.clear();
        for (const auto lane : order)
            renderLaneOffline (copies[lane], geometries[lane], rate, mix, length);
        master (0, length);
        return;
    }

    // Raw channel pointers, taken before the lanes start: the follower never touches the
    // buffer objects that lane threads clear and write through.
    float* const mixChannels[] = {mix.getWritePointer (0), mix.getWritePointer (1)};
    std::vector<std::array<const float*, 2>> partChannels;
    for (const auto& part : parts)
        partChannels.push_back ({part.getReadPointer (0), part.getReadPointer (1)});

    // The master stage follows the lanes on this thread: each range is summed and goes
    // through the chain as soon as every lane has finished it, so the chain's time hides
    // behind the lanes' instead of coming after them. Every sample still sees the same
    // additions, in the same order, and the chain the same frames in the same order.
    deze::loops::runOfflineJobsFollowed (
        jobs, threads, length,
        [&] (int job, const deze::loops::OfflineProgressReport& report)
        {
            const auto lane = order[(size_t) job];
            auto& target = job == 0 ? mix : parts[(size_t) job - 1];
            target.clear(); // on the job's thread, side by side with the others
            deze::loops::renderLaneCopy (copies[lane], geometries[lane], rate, target, length, report);
        },
        [&] (int first, int end)
        {
            for (const auto& part : partChannels)
                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::add (mixChannels[ch] + first, part[(size_t) ch] + first, end - first);
            master (first, end);
        });
}

double DazoVozovaAudioProcessor::laneRenderRate (double laneRate) const noexcept
{
    const double current = currentSampleRate.load();
    if (current > 8000.0)
        return current;
    return laneRate > 8000.0 ? laneRate : 44100.0;
}

void DazoVozovaAudioProcessor::renderLaneOffline (LaneRenderCopy& copy, const PlaybackGeometry& geometry, double rate,
                                                  juce::AudioBuffer<float>& out, int count)
{
    deze::loops::renderLaneCopy (copy, geometry, rate, out, count);
}

bool DazoVozovaAudioProcessor::renderLaneToWav (int laneIndex, const juce::File& destination, juce::String* error)
{
    readParameterSnapshot();
    if (laneIndex < 0 || laneIndex >= numLanes)
    {
        setError (error, "Invalid lane index.");
        return false;
    }

    deze::loops::OfflineSampleMemory copyMemory, bufferMemory;
    LaneRenderCopy copy;
    PlaybackGeometry geometry;
    double rate = 44100.0;
    {
        const std::lock_guard<std::mutex> decodeLock (decodeMutex);
        const auto& lane = lanes[(size_t) laneIndex];
        if (!lane.isLoaded.load() || lane.audio.getNumSamples() < 2)
        {
            setError (error, "Lane has no audio loaded.");
            return false;
        }
        rate = laneRenderRate (lane.audioSampleRate);
        geometry = deze::loops::computePlaybackGeometry (lane, smartLoopEnabled.load(), bpmSyncEnabled.load(),
                                                         hostBpm.load(), rate, globalPitchSemitones.load());
        deze::loops::copyLaneForRender (lane, copy, &copyMemory);
    }

    const int length = cappedLength (rate, deze::loops::renderPassLength (geometry));
    juce::AudioBuffer<float> buffer;
    bufferMemory.attach (buffer, 2, length);
    buffer.clear();
    renderLaneOffline (copy, geometry, rate, buffer, length);

    for (int ch = 0; ch < 2; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        for (int i = 0; i < length; ++i)
            data[i] = deze::loops::MasterChain::softClip (data[i]);
    }

    return writeWavFile (destination, buffer, rate, "Could not open destination WAV file for writing.", error);
}

bool DazoVozovaAudioProcessor::renderMixToWav (const juce::File& destination, juce::String* error)
{
    readParameterSnapshot();
    const double current = currentSampleRate.load();
    const double rate = current > 8000.0 ? current : 44100.0;

    std::array<deze::loops::OfflineSampleMemory, numLanes> copyMemory;
    deze::loops::OfflineSampleMemory mixMemory;
    std::array<LaneRenderCopy, numLanes> copies;
    std::array<PlaybackGeometry, numLanes> geometries;
    std::vector<size_t> order; // the rendered lanes, ascending
    int length = 0;
    {
        const std::lock_guard<std::mutex> decodeLock (decodeMutex);
        bool anySolo = false;
        for (const auto& lane : lanes)
            anySolo = anySolo || (lane.isLoaded.load() && lane.solo.load());

        for (size_t i = 0; i < (size_t) numLanes; ++i)
        {
            const auto& lane = lanes[i];
            if (!lane.isLoaded.load() || lane.audio.getNumSamples() < 2 || lane.muted.load() ||
                (anySolo && !lane.solo.load()))
                continue;
            geometries[i] = deze::loops::computePlaybackGeometry (lane, smartLoopEnabled.load(), bpmSyncEnabled.load(),
                                                                  hostBpm.load(), rate, globalPitchSemitones.load());
            order.push_back (i);
            length = std::max (length, std::max (64, deze::loops::renderPassLength (geometries[i])));
        }

        // The copies are made side by side too, which also shortens the time loads wait.
        try
        {
            deze::loops::runOfflineJobs ((int) order.size(), mixThreads (mixRenderThreads.load(), order, geometries),
                                         [&] (int job)
                                         {
                                             const auto lane = order[(size_t) job];
                                             deze::loops::copyLaneForRender (lanes[lane], copies[lane],
                                                                             &copyMemory[lane]);
                                         });
        }
        catch (const std::exception&)
        {
            setError (error, laneFailedError);
            return false;
        }
    }

    if (length == 0)
    {
        setError (error, "No active audible lanes to render.");
        return false;
    }
    length = cappedLength (rate, length);

    juce::AudioBuffer<float> buffer; // held by mixMemory
    try
    {
        // The chain is prepared by the thread that follows the lanes, at its first range
        // (it allocates and may read its impulse responses): the lanes render meanwhile
        // instead of waiting for it. It then follows them block by block.
        deze::loops::MasterChain chain;
        bool chainPrepared = false;
        const float glue = masterGlue.load(), dj = masterDjFilter.load(), width = masterWidth.load(),
                    output = masterOutput.load(), reverb = masterReverb.load();
        const int mode = masterReverbMode.load();

        mixMemory.attach (buffer, 2, length); // cleared by renderMixLanes
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getWritePointer (1);
        renderMixLanes (copies, geometries, order, rate, buffer,
                        [&] (int first, int end)
                        {
                            if (!chainPrepared)
                            {
                                chain.prepare (rate);
                                // Not due at a wall-clock time: the reverb waits for its
                                // long partitions' worker rather than taking their work back.
                                chain.reverb->setWaitsForWorker (true);
                                chain.reset();
                                chainPrepared = true;
                            }
                            chain.processBlock (left + first, right + first, end - first, glue, dj, width, output,
                                                reverb, mode);
                        });
    }
    catch (const std::exception&)
    {
        // A lane that could not be rendered (out of memory for its stretcher or buffer):
        // nothing has been written, the destination keeps its previous file.
        setError (error, laneFailedError);
        return false;
    }

    return writeWavFile (destination, buffer, rate, "Could not open Mix WAV destination for writing.", error);
}
