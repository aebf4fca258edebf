// Sound loading: decoding, waveform peaks, loading a lane from bytes or a file (a WAV file
// is read as it is decoded), and reloading lanes that hold a sound from its new file.
// Emptying lanes is in ProcessorLaneClearing.cpp.
//
// Lock order: decodeMutex, then engineSpinLock; metadataMutex only after the spin lock has
// been released; conversionMutex (one sound converted to the engine's rate at a time) with
// no lock held but, at most, decodeMutex. Decoding and analysis hold neither lock, so loads of different lanes run
// side by side and prepareToPlay never waits for one; decodeMutex is taken to swap the
// sound in, the spin lock only while buffers are swapped and fields reset. Displaced audio
// is freed outside the spin lock.

#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include "loops/engine/lane/LoopAnalysis.h"
#include "loops/engine/lane/Loudness.h"
#include "loops/engine/lane/SoundDecoder.h"
#include "loops/engine/lane/TempoInference.h"
#include "loops/engine/lane/WaveformPeaks.h"
#include "loops/engine/stretch/TimeStretcher.h"
#include "loops/plugin/LoopsParameters.h"

using deze::loops::Lane;

namespace
{
constexpr int loaderPeakPoints = 500;
} // namespace

double DazoVozovaAudioProcessor::engineRate() const noexcept
{
    const double rate = currentSampleRate.load();
    return rate > 1000.0 ? rate : 44100.0;
}

float DazoVozovaAudioProcessor::loudnessNormalisationGain (const Lane& lane) const
{
    return deze::loops::normalisationGainFor (loudnessMode.load(), lane.loudnessLufs.load(), lane.peakLevel.load());
}

bool DazoVozovaAudioProcessor::decodeAudio (const void* data, size_t size, juce::AudioBuffer<float>& out,
                                            double& outSampleRate)
{
    const std::function<bool()> stopping = [this] { return workers.isStopping(); };
    deze::loops::DecodedSound sound;
    if (!deze::loops::decodeSound (formatManager, data, size, sound, stopping))
        return false;

    const double current = currentSampleRate.load();
    const double target = current > 0.0 ? current : sound.sampleRate;
    if (!deze::loops::resampleSound (sound.audio, sound.sampleRate, target, false, nullptr, stopping))
        return false;
    outSampleRate = std::abs (sound.sampleRate - target) > 1.0 ? target : sound.sampleRate;
    out = std::move (sound.audio);
    return true;
}

bool DazoVozovaAudioProcessor::decodeSoundAtHostRate (const SoundInput& input, bool isLoop, const juce::String& title,
                                                      double bpmHint, double targetRate, juce::AudioBuffer<float>& out,
                                                      double& outSampleRate, double& trimBpm,
                                                      deze::loops::LoopLeadIn& leadIn, double* fileRate,
                                                      juce::String* failure)
{
    leadIn.length = 0;
    deze::loops::DecodedSound sound;
    const bool decoded = input.bytes != nullptr
                             ? deze::loops::decodeSound (formatManager, input.bytes->getData(), input.bytes->getSize(),
                                                         sound, input.cancelled)
                         : input.file != nullptr
                             ? deze::loops::decodeSoundFile (formatManager, input.file->getFullPathName(),
                                                             deze::loops::maximumSoundFileBytes, sound, input.cancelled)
                             : false;
    if (!decoded)
    {
        if (failure != nullptr && sound.memoryRefused > 0)
            *failure = deze::loops::notEnoughMemoryText (sound.memoryRefused, deze::loops::availableMemoryBytes());
        return false;
    }
    if (fileRate != nullptr)
        *fileRate = sound.sampleRate;
    const bool isMp3 = input.isMp3;

    // An MP3 without a header naming its encoder delay starts up to one frame late: a loop is
    // cut back to its whole beats, counted at the file's rate so the seam lands on the beat.
    // A sound decoded again (after a rate change) is cut with the tempo its first load judged.
    if (trimBpm < 0.0)
    {
        trimBpm = 0.0;
        if (!sound.encoderDelayRemoved && smartLoopEnabled.load() && isLoop && isMp3)
        {
            const double seconds = sound.audio.getNumSamples() / sound.sampleRate;
            trimBpm = deze::loops::guessBpmFromName (bpmHint, title, seconds, hostBpm.load(), seconds >= 0.8);
        }
    }
    if (trimBpm > 0.0)
        deze::loops::trimEncoderDelay (sound.audio, sound.sampleRate, trimBpm);

    // The rate is the caller's, never read here again: a host changing its rate while this
    // runs must not leave a sound resampled for one rate and labelled with another.
    const double target = targetRate > 0.0 ? targetRate : sound.sampleRate;
    // One sound at a time is converted: each is held twice (at its file's rate and the
    // engine's) only while it is, so lanes loading side by side do not all peak at once.
    const std::lock_guard<std::mutex> turn (conversionMutex);
    if (!convertsInMemory (sound.audio, sound.sampleRate, target, failure) ||
        !deze::loops::resampleSound (sound.audio, sound.sampleRate, target, isLoop, &leadIn, input.cancelled))
        return false;
    outSampleRate = std::abs (sound.sampleRate - target) > 1.0 ? target : sound.sampleRate;
    out = std::move (sound.audio);
    return true;
}

bool DazoVozovaAudioProcessor::convertsInMemory (const juce::AudioBuffer<float>& audio, double sourceRate,
                                                 double targetRate, juce::String* failure)
{
    if (!(sourceRate > 0.0) || !(targetRate > 0.0) || std::abs (sourceRate - targetRate) <= 1.0)
        return true;
    const auto needed = deze::loops::soundBytes (
        audio.getNumChannels(), (juce::int64) std::ceil (audio.getNumSamples() * targetRate / sourceRate));
    const auto available = deze::loops::availableMemoryBytes();
    if (needed <= available)
        return true;
    if (failure != nullptr)
        *failure = deze::loops::notEnoughMemoryText (needed, available);
    return false;
}

bool DazoVozovaAudioProcessor::computeWaveformPeaks (const juce::MemoryBlock& bytes, int pointCount,
                                                     juce::Array<float>& peaks, double& durationSeconds)
{
    // The outline and the length are the same at the file's rate: nothing is resampled. The
    // decode and the points stop within a few milliseconds once the processor goes away.
    const std::function<bool()> stopping = [this] { return workers.isStopping(); };
    deze::loops::DecodedSound sound;
    if (!deze::loops::decodeSound (formatManager, bytes.getData(), bytes.getSize(), sound, stopping))
        return false;
    if (sound.audio.getNumSamples() < 1 || !(sound.sampleRate > 0.0))
        return false;

    durationSeconds = sound.audio.getNumSamples() / sound.sampleRate;
    peaks = deze::loops::computePeakPoints (sound.audio, pointCount, stopping);
    return !stopping();
}

DazoVozovaAudioProcessor::SoundAnalysis
DazoVozovaAudioProcessor::analyseSound (const juce::AudioBuffer<float>& audio, double rate, double bpmHint,
                                        const juce::String& title, bool isLoop, bool isOneShot, double referenceBpm,
                                        const std::function<bool()>& cancelled) const
{
    SoundAnalysis a;
    a.rate = rate;
    deze::loops::analyseLoopLength (audio, rate, bpmHint, title, referenceBpm, isLoop, isOneShot, a.taggedBpm,
                                    a.inferredBpm, a.loopLengthSamples, a.loopBeats, a.taggedBeats);
    a.lufs = deze::loops::measureLoudnessLufs (audio, rate, cancelled);
    a.peak = deze::loops::measurePeakLevel (audio, cancelled);
    a.normalisation = deze::loops::normalisationGainFor (loudnessMode.load(), a.lufs, a.peak);

    const auto samples = (double) audio.getNumSamples();
    a.playable = smartLoopEnabled.load() && isLoop && !isOneShot && a.loopLengthSamples > 1000.0
                     ? std::min (a.loopLengthSamples, samples)
                     : samples;
    return a;
}

std::unique_lock<std::mutex> DazoVozovaAudioProcessor::decodeForLoad (const SoundInput& request, bool periodic,
                                                                      bool isLoop, bool isOneShot,
                                                                      const juce::String& title, double bpmHint,
                                                                      DecodedSound& out, int peakPoints)
{
    out = DecodedSound();
    // Every stage looks at the cancel within a few milliseconds of work; the processor going
    // away cancels every load, whoever asked for it.
    const auto input = stoppable (request);
    // The rate the sound in `out.audio` is at, and its file's rate.
    double bufferRate = 0.0, fileRate = 0.0;
    bool decoded = false;
    // A sound the machine cannot hold twice for a moment is refused with that cause, never a
    // crash: the big allocations are checked first, and any that fails anyway lands here.
    try
    {
        for (int attempt = 0;; ++attempt)
        {
            // A rate that changed twice while this sound decoded is not chased further: the third
            // decode holds the mutex, as every decode once did.
            std::unique_lock<std::mutex> lock (decodeMutex, std::defer_lock);
            if (attempt == 2)
                lock.lock();
            // The engine's rate now (0 before any is known: the sound keeps its file's).
            const double target = std::max (0.0, currentSampleRate.load());
            auto rateAfterConversion = [&target] (double from)
            { return target > 0.0 && std::abs (from - target) > 1.0 ? target : from; };
            auto atEngineRate = [this] (double rate)
            {
                const double engine = currentSampleRate.load();
                return !(engine > 0.0) || std::abs (engine - rate) <= 1.0;
            };

            // A host that restores before it sets its rate changes the rate while the sound
            // decodes. Still at its file's rate (nothing was resampled), the sound only needs
            // resampling to the new one, which is all a decode at that rate would add; otherwise
            // it is decoded again.
            const bool atFileRate = decoded && std::abs (bufferRate - fileRate) <= 1.0;
            if (atFileRate)
            {
                const std::lock_guard<std::mutex> turn (conversionMutex);
                if (!convertsInMemory (out.audio, fileRate, target, &out.failure) ||
                    !deze::loops::resampleSound (out.audio, fileRate, target, periodic, &out.leadIn, input.cancelled))
                    return {};
                bufferRate = rateAfterConversion (fileRate);
            }
            else
            {
                out.audio = juce::AudioBuffer<float>();
                out.trimBpm = -1.0;
                if (!decodeSoundAtHostRate (input, periodic, title, bpmHint, target, out.audio, bufferRate, out.trimBpm,
                                            out.leadIn, &fileRate, &out.failure))
                    return {};
                decoded = true;
            }
            if (input.cancelled && input.cancelled())
                return {};
            // A rate the host changed meanwhile is followed before the sound is analysed, so a
            // long sound is measured once, at the rate it lands at.
            if (!lock.owns_lock() && !atEngineRate (bufferRate))
                continue;
            // Analysed at the rate the sound is at, whatever the host has done meanwhile.
            out.referenceBpm = hostBpm.load();
            out.analysis = analyseSound (out.audio, bufferRate, bpmHint, title, isLoop, isOneShot, out.referenceBpm,
                                         input.cancelled);
            if (peakPoints > 0 && out.audio.getNumSamples() > 0 && out.audio.getNumChannels() > 0)
                out.peaks = deze::loops::computePeakPoints (out.audio, peakPoints, input.cancelled);

            if (!lock.owns_lock())
                lock.lock();
            if (input.cancelled && input.cancelled())
                return {};
            // prepareToPlay changes the rate under this mutex: the sound lands only while the
            // engine runs at the rate it is at (however often the rate changed meanwhile, and to
            // whatever it came back to), and the rate stays so until the caller has swapped it in.
            if (atEngineRate (bufferRate))
                return lock;
        }
    }
    catch (const std::bad_alloc&)
    {
        out = DecodedSound();
        out.failure = deze::loops::notEnoughMemoryText (0, deze::loops::availableMemoryBytes());
        return {};
    }
}

void DazoVozovaAudioProcessor::installSound (Lane& lane, juce::AudioBuffer<float>& audio,
                                             const deze::loops::LoopLeadIn& leadIn, const SoundAnalysis& a, bool isLoop,
                                             bool isOneShot) noexcept
{
    ++lane.soundVersion;
    lane.isPlaying = false;
    lane.isLoaded = false;
    std::swap (lane.audio, audio); // constant time; `audio` now holds the displaced sound
    lane.leadIn = leadIn;
    lane.refreshSeamEdges();
    lane.audioSampleRate = a.rate;
    lane.durationSeconds = a.rate > 0.0 ? lane.audio.getNumSamples() / a.rate : 0.0;
    lane.playableLength = a.playable;
    lane.isOneShot = isOneShot;
    lane.isLoop = isLoop;
    lane.taggedBpm = a.taggedBpm;
    lane.inferredBpm = a.inferredBpm;
    lane.loopLengthSamples = a.loopLengthSamples;
    lane.loopBeats = a.loopBeats;
    lane.taggedBeats = a.taggedBeats;
    lane.regionPhase = 0.0;
    lane.readPosition = 0.0;
    lane.hasWrapped = false;
    lane.needsReset = true;
    lane.loudnessLufs = a.lufs;
    lane.peakLevel = a.peak;
    lane.loudnessGain = a.normalisation;
}

bool DazoVozovaAudioProcessor::loadLaneFromBytes (int laneIndex, const juce::MemoryBlock& bytes, bool isMp3,
                                                  const juce::String& soundId, const juce::String& title, float volume,
                                                  bool isLoop, double bpmHint, bool autoPlay,
                                                  juce::Array<float>* peaksOut, double* durationOut)
{
    return loadLane (laneIndex, {&bytes, nullptr, isMp3, {}}, soundId, title, volume, isLoop, bpmHint, autoPlay,
                     peaksOut, durationOut);
}

juce::String DazoVozovaAudioProcessor::loadFailureOf (int laneIndex)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return {};
    const std::lock_guard<std::mutex> metadataLock (metadataMutex);
    return laneLoadFailures[(size_t) laneIndex];
}

juce::uint64 DazoVozovaAudioProcessor::beginLaneLoadRequest (int laneIndex)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return 0;
    // A new sound for the lane ends a saved record still waiting for its own.
    pendingSounds.clear (laneIndex);
    return ++laneLoadRequests[(size_t) laneIndex];
}

bool DazoVozovaAudioProcessor::loadLaneFromBytesForRequest (int laneIndex, juce::uint64 request,
                                                            const juce::MemoryBlock& bytes, bool isMp3,
                                                            const juce::String& soundId, const juce::String& title,
                                                            float volume, bool isLoop, double bpmHint, bool autoPlay,
                                                            juce::Array<float>* peaksOut, double* durationOut,
                                                            bool keepIfHeld)
{
    return loadLane (laneIndex, {&bytes, nullptr, isMp3, {}}, soundId, title, volume, isLoop, bpmHint, autoPlay,
                     peaksOut, durationOut, request, nullptr, keepIfHeld);
}

DazoVozovaAudioProcessor::SoundInput DazoVozovaAudioProcessor::stoppable (const SoundInput& request)
{
    SoundInput input = request;
    // Asked between pieces of work, each ask is also a sign that the load moves on: a host's
    // offline render waits for as long as its loads do.
    input.cancelled = [this, asked = request.cancelled]
    {
        loadGate.progressed();
        return workers.isStopping() || (asked && asked());
    };
    return input;
}

bool DazoVozovaAudioProcessor::loadLane (int laneIndex, const SoundInput& given, const juce::String& soundId,
                                         const juce::String& title, float volume, bool isLoop, double bpmHint,
                                         bool autoPlay, juce::Array<float>* peaksOut, double* durationOut,
                                         juce::uint64 request, const juce::String* replacingSoundId, bool keepIfHeld)
{
    if (laneIndex < 0 || laneIndex >= numLanes)
        return false;
    const auto input = stoppable (given);

    // A load given up before it began (the processor going away, a newer restore) decodes
    // nothing.
    if (input.cancelled && input.cancelled())
        return false;

    // The same saved sound asked for twice (the project's reload and the page's restore):
    // whichever gets here second finds it in place and leaves the lane as it plays. Asked
    // again under decodeMutex below, since the other may be decoding right now.
    auto alreadyHeld = [&]
    {
        if (!keepIfHeld || (request != 0 && laneLoadRequests[(size_t) laneIndex].load() != request))
            return false;
        const auto& lane = lanes[(size_t) laneIndex];
        const std::lock_guard<std::mutex> metadataLock (metadataMutex);
        return lane.isLoaded.load() && lane.soundId == soundId;
    };
    if (alreadyHeld())
        return true;

    // A sound read from its file keeps the file's hash, so a rate change decodes it again only
    // while the file still holds it.
    // (A file gone since hashes to nothing it could hold again.)
    juce::uint64 fileHash = 0;
    if (input.file != nullptr && input.bytes != nullptr)
        fileHash = deze::loops::soundBytesHash (input.bytes->getData(), input.bytes->getSize());
    else if (input.file != nullptr)
        deze::loops::hashRegularFile (input.file->getFullPathName(), deze::loops::maximumSoundFileBytes, fileHash,
                                      input.cancelled);

    DecodedSound decoded;
    const bool wantPeaks = peaksOut != nullptr && durationOut != nullptr;
    const auto decodeLock =
        decodeForLoad (input, isLoop, isLoop, false, title, bpmHint, decoded, wantPeaks ? loaderPeakPoints : 0);
    if (!decodeLock.owns_lock())
    {
        const std::lock_guard<std::mutex> metadataLock (metadataMutex);
        laneLoadFailures[(size_t) laneIndex] = decoded.failure;
        return false;
    }
    if (alreadyHeld())
        return true;
    auto& buffer = decoded.audio;
    const auto& analysis = decoded.analysis;
    const double rate = analysis.rate;

    // A newer page load of this lane was asked for while this one fetched or decoded: it
    // wins, whichever ends last. (Every swap holds decodeMutex, so none can slip in between
    // this check and the swap.)
    if (request != 0 && laneLoadRequests[(size_t) laneIndex].load() != request)
        return false;

    const int samples = buffer.getNumSamples();
    if (wantPeaks && samples > 0 && buffer.getNumChannels() > 0 && rate > 0.0)
    {
        *durationOut = samples / rate;
        *peaksOut = std::move (decoded.peaks);
    }

    auto& lane = lanes[(size_t) laneIndex];
    // A reload of the lane's own sound (its downloaded WAV) lands only while the lane still
    // holds that sound: clearing and moving lanes also hold decodeMutex, so the lane cannot
    // change between this check and the swap.
    if (replacingSoundId != nullptr)
    {
        const std::lock_guard<std::mutex> metadataLock (metadataMutex);
        if (!lane.isLoaded.load() || lane.soundId != *replacingSoundId)
            return false;
    }
    bool runningAtSwap = false;
    {
        const juce::SpinLock::ScopedLockType engineLock (engineSpinLock);
        runningAtSwap = lane.isPlaying.load() || lane.isQueued.load();
        installSound (lane, buffer, decoded.leadIn, analysis, isLoop, false);
        lane.isQueued = false;
        lane.queuedAtPpq = -1.0;
        lane.anchorPpq = -1.0e9;
        lane.gain = juce::jlimit (0.0f, 1.5f, volume);
        lane.loopStartBeats = 0.0;
        lane.loopLengthBeats = 0.0;
        lane.phaseOffsetBeats = 0.0;
        lane.strip.reset();
        lane.isLoaded = true;
    }
    buffer = juce::AudioBuffer<float>(); // frees the displaced sound outside the spin lock
    keepSoundSource (lane, input.bytes, input.file, fileHash, input.isMp3, decoded.trimBpm, bpmHint, title,
                     decoded.referenceBpm);

    {
        const std::lock_guard<std::mutex> metadataLock (metadataMutex);
        lane.soundId = soundId;
        lane.title = title;
        lane.bpm = analysis.inferredBpm;
        laneLoadFailures[(size_t) laneIndex] = juce::String();
    }
    // The lane holds a sound of its own now: a saved record still waiting for it, or kept
    // because it failed, has done its work.
    pendingSounds.clear (laneIndex);

    // A reload of the lane's own sound keeps the play state the lane has now, not the one it
    // had when the download ended: a start or a stop asked for during the decode stands, and
    // a stopped lane is not started because others play.
    if (replacingSoundId != nullptr)
    {
        if (runningAtSwap && !lane.muted.load())
            setLanePlaying (laneIndex, true, -1.0);
        return true;
    }

    bool othersRunning = false;
    for (int i = 0; i < numLanes; ++i)
    {
        const auto& other = lanes[(size_t) i];
        if (i != laneIndex && other.isLoaded.load() && (other.isPlaying.load() || other.isQueued.load()))
            othersRunning = true;
    }

    // A project's own sound coming back (the restore's reload, or the page's restore of the
    // lane's saved record: the loads that keep a sound already held) while the host plays
    // joins mid-song: on the next bar line, fading in.
    const bool restoring = keepIfHeld;
    if ((autoPlay || (syncEnabled.load() && hostIsPlaying.load()) || othersRunning) && !lane.muted.load())
        setLanePlaying (laneIndex, true, -1.0, restoring);
    else
        lane.isPlaying = false;

    return true;
}

bool DazoVozovaAudioProcessor::loadLaneFromFile (int laneIndex, const juce::String& path, const juce::String& soundId,
                                                 const juce::String& title, float volume, double bpmHint, bool autoPlay)
{
    // The path may come from a saved project: a device, a FIFO or a huge file is refused
    // without blocking.
    if (path.isEmpty() || !juce::File::isAbsolutePath (path) ||
        deze::openRegularFile (path, deze::loops::maximumSoundFileBytes) == nullptr)
        return false;

    // A swapped-in sound is newer than any page load of the lane still running.
    beginLaneLoadRequest (laneIndex);
    const juce::File file (path);
    return loadLane (laneIndex, {nullptr, &file, path.endsWithIgnoreCase (".mp3"), {}}, soundId, title, volume, true,
                     bpmHint, autoPlay, nullptr, nullptr);
}

bool DazoVozovaAudioProcessor::reloadLaneFromFile (int laneIndex, const juce::String& path, const juce::String& soundId,
                                                   const juce::String& title, float volume, double bpmHint)
{
    if (laneIndex < 0 || laneIndex >= numLanes || path.isEmpty() || !juce::File::isAbsolutePath (path))
        return false;

    const juce::File file (path);
    return loadLane (laneIndex, {nullptr, &file, path.endsWithIgnoreCase (".mp3"), {}}, soundId, title, volume, true,
                     bpmHint, false, nullptr, nullptr, 0, &soundId);
}

int DazoVozovaAudioProcessor::swapSoundIntoLanes (const juce::String& soundId, const juce::File& file)
{
    int reloaded = 0;
    for (int i = 0; i < numLanes; ++i)
    {
        auto& lane = lanes[(size_t) i];
        if (!lane.isLoaded.load())
            continue;

        juce::String title, productId, packTitle, labelName, key, artwork, audioUrl;
        double bpm = 0.0;
        {
            const std::lock_guard<std::mutex> metadataLock (metadataMutex);
            if (lane.soundId != soundId)
                continue;
            title = lane.title;
            bpm = lane.bpm;
            productId = lane.productId;
            packTitle = lane.packTitle;
            labelName = lane.labelName;
            key = lane.key;
            artwork = lane.artwork;
            audioUrl = lane.audioUrl;
        }

        const float gain = lane.gain.load();
        const bool muted = lane.muted.load(), solo = lane.solo.load();
        const float pitch = lane.pitchSemitones.load();
        const double loopStart = lane.loopStartBeats.load(), loopLength = lane.loopLengthBeats.load(),
                     phaseOffset = lane.phaseOffsetBeats.load();
        const float speed = lane.speedMultiplier.load();
        const bool reverse = lane.reversePlayback.load();
        const float hpf = lane.hpfHz.load(), lpf = lane.lpfHz.load(), low = lane.lowGainDb.load(),
                    high = lane.highGainDb.load(), drive = lane.driveAmt.load(), punch = lane.punchAmt.load(),
                    pan = lane.pan.load();

        // The reload keeps the lane playing (a lane waiting for its quantized start is queued
        // again) or stopped, as it is when the sound is swapped.
        if (!reloadLaneFromFile (i, file.getFullPathName(), soundId, title, gain, bpm))
            continue;

        lane.gain = juce::jlimit (0.0f, 1.5f, gain);
        lane.muted = muted;
        lane.solo = solo;
        applyLaneDsp (i, hpf, lpf, low, high, drive, punch, pan, gain, pitch, false);
        setLaneRegion (i, loopStart, loopLength, phaseOffset, speed, reverse);
        setLaneMetadata (i, productId, packTitle, labelName, key, artwork, audioUrl, file.getFullPathName(), nullptr);
        ++reloaded;
    }
    return reloaded;
}
