// Following a change of the host rate. Sounds are decoded for the rate the engine runs at;
// when prepareToPlay changes that rate (a host that restores a project before it sets its
// final rate, or a user switching the interface's rate), every loaded lane and the audition
// voice would otherwise play too fast or too slow and out of tune. Until a sound is brought
// to the new rate the audio thread keeps it silent while its position runs on; the rate
// worker then decodes it again from its kept bytes or file (or resamples what it holds when
// that source is gone) and swaps it in with its positions scaled, so it resumes in step.
//
// Lock order as everywhere: decodeMutex, then engineSpinLock. The worker copies a sound's
// source under decodeMutex, decodes without it and takes it again to swap the result in, so
// a load or prepareToPlay never waits for its decode.

#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include "loops/engine/lane/LoopAnalysis.h"
#include "loops/engine/lane/SoundDecoder.h"

#include <cmath>
#include <utility>

using deze::loops::Lane;

bool DazoVozovaAudioProcessor::soundAtEngineRate (const Lane& lane) const noexcept
{
    // Without a known rate sounds keep their file's rate and there is nothing to follow.
    const double current = currentSampleRate.load();
    return !(current > 0.0) || std::abs (lane.audioSampleRate - current) <= 1.0;
}

void DazoVozovaAudioProcessor::keepSoundSource (Lane& lane, const juce::MemoryBlock* bytes, const juce::File* file,
                                                juce::uint64 fileHash, bool isMp3, double trimBpm, double bpmHint,
                                                const juce::String& title, double referenceBpm)
{
    forgetSoundSource (lane);
    if (file != nullptr)
    {
        lane.sourcePath = file->getFullPathName();
        lane.sourceFileHash = fileHash;
    }
    else if (bytes != nullptr)
    {
        try
        {
            lane.sourceBytes = *bytes;
        }
        catch (const std::bad_alloc&)
        {
            lane.sourceBytes.reset(); // without a source a rate change resamples the sound
        }
    }
    lane.sourceIsMp3 = isMp3;
    lane.sourceTrimBpm = trimBpm;
    lane.sourceBpmHint = bpmHint;
    lane.sourceReferenceBpm = referenceBpm;
    lane.sourceTitle = title;
}

void DazoVozovaAudioProcessor::forgetSoundSource (Lane& lane)
{
    lane.sourcePath = juce::String();
    lane.sourceFileHash = 0;
    lane.sourceBytes.reset(); // frees the storage
    lane.sourceIsMp3 = false;
    lane.sourceTrimBpm = 0.0;
    lane.sourceBpmHint = 0.0;
    lane.sourceReferenceBpm = 0.0;
    lane.sourceTitle = juce::String();
}

bool DazoVozovaAudioProcessor::bringSoundToEngineRate (Lane& lane, bool isAudition, bool fadeIn)
{
    // What the decode needs, copied under decodeMutex: the slot's sound and source may change
    // while it runs, which the version catches before the swap.
    juce::uint64 version = 0;
    double oldRate = 0.0, newRate = 0.0, trimBpm = 0.0, bpmHint = 0.0, referenceBpm = 0.0;
    juce::MemoryBlock sourceBytes;
    juce::String sourcePath, title;
    juce::uint64 sourceHash = 0;
    bool isMp3 = false, isLoop = false, isOneShot = false;
    {
        const std::lock_guard<std::mutex> decodeLock (decodeMutex);
        if (!lane.isLoaded.load() || soundAtEngineRate (lane) || lane.audio.getNumSamples() < 1 ||
            !(lane.audioSampleRate > 0.0))
            return false;
        version = lane.soundVersion;
        oldRate = lane.audioSampleRate;
        newRate = currentSampleRate.load();
        try
        {
            sourceBytes = lane.sourceBytes;
        }
        catch (const std::bad_alloc&)
        {
            return false; // the sound stays silent rather than play at the wrong speed
        }
        sourcePath = lane.sourcePath;
        sourceHash = lane.sourceFileHash;
        isMp3 = lane.sourceIsMp3;
        trimBpm = lane.sourceTrimBpm;
        bpmHint = lane.sourceBpmHint;
        referenceBpm = lane.sourceReferenceBpm;
        title = lane.sourceTitle;
        isLoop = lane.isLoop.load();
        isOneShot = lane.isOneShot;
    }
    const bool periodic = isLoop && !isOneShot;
    const std::function<bool()> stopping = [this]
    {
        loadGate.progressed(); // asked between pieces of work: the conversion moves on
        return rateWorkerStopping.load() || workers.isStopping();
    };

    juce::AudioBuffer<float> buffer;
    deze::loops::LoopLeadIn leadIn;
    bool decoded = false;
    try
    {
        double decodedRate = 0.0;
        auto decodeAgain = [&] (const SoundInput& input)
        { return decodeSoundAtHostRate (input, periodic, {}, 0.0, newRate, buffer, decodedRate, trimBpm, leadIn); };
        if (!sourceBytes.isEmpty())
        {
            decoded = decodeAgain ({&sourceBytes, nullptr, isMp3, stopping});
        }
        else if (sourcePath.isNotEmpty())
        {
            // Only while the file still holds the sound; a WAV is read as it is decoded.
            const juce::File file (sourcePath);
            juce::uint64 hash = 0;
            decoded = deze::loops::hashRegularFile (sourcePath, deze::loops::maximumSoundFileBytes, hash, stopping) &&
                      hash == sourceHash && decodeAgain ({nullptr, &file, isMp3, stopping});
        }
        decoded = decoded && std::abs (decodedRate - newRate) <= 1.0;
        sourceBytes.reset();

        if (!decoded)
        {
            {
                const std::lock_guard<std::mutex> decodeLock (decodeMutex);
                if (lane.soundVersion != version)
                    return true; // another sound is in the slot now: look again
                buffer.makeCopyOf (lane.audio);
            }
            const std::lock_guard<std::mutex> turn (conversionMutex);
            if (!deze::loops::resampleSound (buffer, oldRate, newRate, periodic, &leadIn, stopping))
                return false;
        }
    }
    catch (const std::bad_alloc&)
    {
        return false; // the sound stays silent rather than play at the wrong speed
    }
    if (stopping())
        return false;

    // A sound decoded again from its source is analysed as a load at the new rate analyses it
    // (with the hint, title and reference tempo of its load), so a project plays the same
    // whether the host set its rate before restoring it or after: the analysis at the old
    // rate, scaled, can miss the new one's tempo and loop length by a hair, and a stretched
    // lane's hits by a sample or two. Positions are in samples of the sound and are scaled.
    SoundAnalysis analysis;
    if (decoded)
        analysis = analyseSound (buffer, newRate, bpmHint, title, isLoop, isOneShot, referenceBpm, stopping);
    const double ratio = newRate / oldRate;
    const double samples = buffer.getNumSamples();
    auto scaled = [ratio, samples] (double value) { return juce::jlimit (0.0, samples, value * ratio); };

    const std::lock_guard<std::mutex> decodeLock (decodeMutex);
    // Cleared, moved, loaded anew or brought to a rate since the copy: the slot is looked at
    // again (a new load decoded at the rate it found). A rate changed again meanwhile: this
    // sound is decoded once more.
    if (lane.soundVersion != version || currentSampleRate.load() != newRate)
        return true;
    {
        const juce::SpinLock::ScopedLockType engineLock (engineSpinLock);
        ++lane.soundVersion;
        std::swap (lane.audio, buffer);
        lane.leadIn = leadIn;
        lane.refreshSeamEdges();
        lane.audioSampleRate = newRate;
        lane.durationSeconds = samples / newRate;
        if (decoded)
        {
            lane.taggedBpm = analysis.taggedBpm;
            lane.inferredBpm = analysis.inferredBpm;
            lane.loopLengthSamples = analysis.loopLengthSamples;
            lane.loopBeats = analysis.loopBeats;
            lane.taggedBeats = analysis.taggedBeats;
            lane.playableLength = analysis.playable;
            lane.loudnessLufs = analysis.lufs;
            lane.peakLevel = analysis.peak;
            lane.loudnessGain = analysis.normalisation;
        }
        else
        {
            // Resampled from what the lane held: beats, tempo, loudness and peak stay.
            lane.loopLengthSamples = scaled (lane.loopLengthSamples.load());
            lane.playableLength = scaled (lane.playableLength.load());
        }
        lane.regionPhase = scaled (lane.regionPhase.load());
        lane.readPosition = scaled (lane.readPosition.load());
        lane.needsReset = true; // the stretcher is primed again at the scaled position

        // A sound that was playing fades in from silence instead of starting mid-loop at full
        // level.
        if (fadeIn && isAudition)
        {
            lane.smoothedGain = 0.0f;
            lane.smoothedGainReady = true;
        }
        else if (fadeIn)
        {
            lane.strip.smoothedGainLeft = 0.0f;
            lane.strip.smoothedGainRight = 0.0f;
            lane.strip.smootherStarted = true;
        }
    }
    buffer = juce::AudioBuffer<float>(); // the old sound is freed outside the spin lock
    return true;
}

void DazoVozovaAudioProcessor::bringSoundsToEngineRate (bool fadeIn)
{
    // Loads, clearLane and prepareToPlay may change a slot while its sound decodes, so the
    // lanes are looked at again until none is left at another rate.
    for (int pass = 0; pass < 3 && !rateWorkerStopping.load(); ++pass)
    {
        bool anyBrought = false;
        for (int i = -1; i < numLanes && !rateWorkerStopping.load(); ++i)
        {
            auto& lane = i < 0 ? auditionLane : lanes[(size_t) i];
            anyBrought = bringSoundToEngineRate (lane, i < 0, fadeIn) || anyBrought;
        }
        if (!anyBrought)
            return;
    }
}

bool DazoVozovaAudioProcessor::requestRateConversion()
{
    const std::lock_guard<std::mutex> lock (rateWorkerMutex);
    if (rateWorkerStopping.load())
        return false;
    if (!rateWorker.joinable())
    {
        try
        {
            rateWorker = std::thread ([this] { rateWorkerLoop(); });
        }
        catch (const std::system_error&)
        {
            return false;
        }
    }
    rateWorkPending = true;
    // Counted in before prepareToPlay returns: an offline block waits for the decode.
    loadGate.begin();
    ++rateRequestsCounted;
    rateWorkerWake.notify_one();
    return true;
}

void DazoVozovaAudioProcessor::stopRateWorker()
{
    {
        const std::lock_guard<std::mutex> lock (rateWorkerMutex);
        rateWorkerStopping = true;
    }
    rateWorkerWake.notify_all();
    if (rateWorker.joinable())
        rateWorker.join();
    const std::lock_guard<std::mutex> lock (rateWorkerMutex);
    loadGate.end (std::exchange (rateRequestsCounted, 0));
}

void DazoVozovaAudioProcessor::rateWorkerLoop()
{
    juce::Thread::setCurrentThreadName ("Deze Loops rate");
    std::unique_lock<std::mutex> lock (rateWorkerMutex);
    for (;;)
    {
        rateWorkerWake.wait (lock, [this] { return rateWorkPending || rateWorkerStopping.load(); });
        if (rateWorkerStopping.load())
            return;
        rateWorkPending = false;
        const int taken = std::exchange (rateRequestsCounted, 0);
        lock.unlock();
        bringSoundsToEngineRate (true);
        loadGate.end (taken);
        lock.lock();
    }
}
