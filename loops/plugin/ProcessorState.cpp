#include "loops/plugin/DazoVozovaAudioProcessor.h"

#include "loops/engine/lane/SoundDecoder.h"
#include "loops/plugin/LoopsStateBlob.h"
#include "suite/catalog/SoundWavRecord.h"
#include "suite/log/DiagnosticLog.h"
#include "suite/net/SavedSoundFetch.h"
#include "suite/plugin/PluginStateLimits.h"
#include "suite/plugin/ReloadJob.h"
#include "suite/plugin/RequestValues.h"
#include "suite/plugin/RestoredValues.h"
#include "suite/state/JsonFile.h"
#include "suite/state/SuiteState.h"
#include "suite/state/TextGuards.h"

#include <cmath>
#include <utility>

namespace
{
// Set on a lane's reload entry whose saved file the project names for another sound too.
constexpr const char* fileSharedKey = "fileSharedWithAnotherSound";

// Values of the page's lane objects with the defaults of missing keys.
struct LaneState
{
    const juce::DynamicObject& object;

    bool has (const char* key) const { return object.hasProperty (key); }
    // A value that is no finite number as a float ("nan", "inf", 1e39) reads as the key's
    // default, as a missing key does.
    double number (const char* key, double fallback = 0.0) const
    {
        if (!has (key))
            return fallback;
        const auto value = static_cast<double> (object.getProperty (key));
        return std::isfinite (static_cast<float> (value)) ? value : fallback;
    }
    float real (const char* key, float fallback = 0.0f) const
    {
        return static_cast<float> (number (key, static_cast<double> (fallback)));
    }
    bool flag (const char* key) const { return has (key) && static_cast<bool> (object.getProperty (key)); }
    int integer (const char* key) const { return has (key) ? deze::varToInt (object.getProperty (key)) : 0; }
    juce::String text (const char* key) const
    {
        return has (key) ? object.getProperty (key).toString() : juce::String();
    }
};
} // namespace

void DazoVozovaAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    readParameterSnapshot();

    juce::String json;
    {
        const std::lock_guard<std::mutex> lock (instanceStateMutex);
        json = instanceStateJson;
    }
    json = withEngineSwitches (json);

    // The tree as JUCE's default XML text (declaration, 60-column lines, CR LF).
    juce::String xmlText;
    if (auto xml = parameters.copyState().createXml())
        xmlText = xml->toString();

    destData = deze::loops::writeStateBlob (json, xmlText);
}

// The page's text with the engine's switches as they are now: the page saves its picture
// after a push, and a switch changed between two pushes (or a push that never came) must not
// leave the project with the value from before. Text whose switches already agree is kept
// byte for byte.
juce::String DazoVozovaAudioProcessor::withEngineSwitches (const juce::String& json) const
{
    juce::var parsed;
    if (json.isEmpty() || deze::TextGuards::parseJson (json, parsed).failed())
        return json;
    auto* object = parsed.isArray() ? nullptr : parsed.getDynamicObject();
    if (object == nullptr)
        return json;

    const std::pair<const char*, juce::var> engine[] = {{"syncEnabled", syncEnabled.load()},
                                                        {"bpmSyncEnabled", bpmSyncEnabled.load()},
                                                        {"smartLoopEnabled", smartLoopEnabled.load()},
                                                        {"quantizeDivision", quantizeDivision.load()}};
    bool changed = false;
    for (const auto& [key, value] : engine)
    {
        const auto saved = object->getProperty (key);
        const bool same =
            object->hasProperty (key) && (value.isBool() ? saved.isBool() && (bool) saved == (bool) value
                                                         : (saved.isInt() || saved.isInt64() || saved.isDouble()) &&
                                                               (double) saved == (double) value);
        if (!same)
        {
            object->setProperty (key, value);
            changed = true;
        }
    }
    // A lane's saved file that the samples folder's record gives to another sound (two sounds
    // of one title shared a file before the record existed) is saved for it no more: the lane
    // plays its own sound, which comes back from the samples folder or the media host.
    if (auto* tracks = object->getProperty ("arrangerTracks").getArray())
        for (auto& track : *tracks)
            if (auto* lane = track.getDynamicObject())
            {
                const auto path = lane->getProperty ("localWavPath").toString();
                if (path.isNotEmpty() && juce::File::isAbsolutePath (path) &&
                    !deze::SoundWavRecord::mayHold (juce::File (path), lane->getProperty ("id").toString()))
                {
                    lane->setProperty ("localWavPath", juce::String());
                    changed = true;
                }
            }
    return changed ? deze::JsonFile::toJsonLine (parsed) : json;
}

void DazoVozovaAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 1 || sizeInBytes > deze::maximumPluginStateBytes)
        return;

    const auto blob = deze::loops::readStateBlob (data, sizeInBytes);
    if (!blob.valid)
        return;

    try
    {
        {
            const std::lock_guard<std::mutex> lock (instanceStateMutex);
            instanceStateJson = blob.instanceStateJson;
        }

        // The page's own text: parsed behind the nesting guard like every text from outside.
        juce::var parsed;
        if (deze::TextGuards::parseJson (blob.instanceStateJson, parsed).failed())
            parsed = juce::var();
        if (auto* state = parsed.isArray() ? nullptr : parsed.getDynamicObject())
        {
            const LaneState root{*state};

            if (root.has ("instanceSeed"))
                if (const int seed = root.integer ("instanceSeed"); seed > 0)
                    instanceSeed = seed;
            if (root.has ("smartLoopEnabled"))
                setSmartLoopEnabled (root.flag ("smartLoopEnabled"));
            if (root.has ("syncEnabled"))
                setSyncEnabled (root.flag ("syncEnabled"));
            if (root.has ("bpmSyncEnabled"))
                bpmSyncEnabled = root.flag ("bpmSyncEnabled");
            if (root.has ("quantizeDivision"))
                setQuantizeDivision (juce::jlimit (0, 3, root.integer ("quantizeDivision")));
            if (root.has ("globalPitchSemitones"))
                setGlobalPitch (root.real ("globalPitchSemitones"), true);

            applyMasterValues (root.real ("masterGlue"), root.real ("masterDjFilter"), root.real ("masterWidth", 1.0f),
                               root.real ("masterGain", 1.0f), root.real ("masterReverbMix"),
                               root.integer ("masterReverbMode"));

            std::vector<juce::var> toFetch ((size_t) numLanes);
            if (const auto* tracks = state->getProperty ("arrangerTracks").getArray())
            {
                // A file the project names for two different sounds is neither lane's unless
                // the samples folder's record gives it to that lane's sound.
                deze::SavedFileSharing sharing;
                for (int i = 0; i < juce::jmin (numLanes, tracks->size()); ++i)
                    if (const auto* object = tracks->getReference (i).getDynamicObject();
                        object != nullptr && !tracks->getReference (i).isArray())
                        sharing.add (object->getProperty ("localWavPath").toString(),
                                     object->getProperty ("id").toString());

                for (int i = 0; i < juce::jmin (numLanes, tracks->size()); ++i)
                {
                    auto* object = tracks->getReference (i).getDynamicObject();
                    if (object == nullptr || tracks->getReference (i).isArray())
                        continue;

                    const LaneState t{*object};
                    const float volume = t.real ("volume", 0.85f);
                    const double loopStart = t.number ("loopStartBeats");
                    const double loopLength = t.number ("loopLengthBeats");
                    const double phaseOffset = t.number ("phaseOffsetBeats");
                    const float speed = t.real ("speedMultiplier", 1.0f);
                    const bool reverse = t.flag ("reversePlayback");

                    setLaneMix (i, volume, t.flag ("muted"), t.flag ("solo"), true);
                    setLaneRegion (i, loopStart, loopLength, phaseOffset, speed, reverse);
                    applyLaneDsp (i, t.real ("hpfHz", 20.0f), t.real ("lpfHz", 20000.0f), t.real ("lowGainDb"),
                                  t.real ("highGainDb"), t.real ("driveAmt"), t.real ("punchAmt"), t.real ("pan"),
                                  volume, t.real ("pitch"), true);

                    auto& lane = lanes[(size_t) i];
                    lane.outputBusMode = t.integer ("outputBusMode") == 1 ? 1 : 0;
                    lane.locked = t.flag ("locked");

                    const auto localWavPath = t.text ("localWavPath");
                    const auto soundId = t.text ("id");
                    if (soundId.isEmpty())
                        continue;
                    // The lanes claim their saved files in lane order: a file the samples
                    // folder's record knows nothing of becomes the first claimant's, and one
                    // it gives to another sound (two sounds of one title shared a file before
                    // the record) is not this lane's, which the reload then looks for elsewhere.
                    // A file the project names for another sound too is claimed by neither.
                    const bool shared = sharing.isShared (localWavPath);
                    if (!shared && localWavPath.isNotEmpty() && juce::File::isAbsolutePath (localWavPath) &&
                        juce::File (localWavPath).existsAsFile())
                        deze::SoundWavRecord::claim (juce::File (localWavPath), soundId,
                                                     deze::SuiteState::instance().getSamplesDirectory());
                    // Every sound comes back in the background, one worker per lane: decoded
                    // from its saved file as it is read, or from the samples folder, the cache
                    // or the catalog's media host. The host's thread decodes nothing (a
                    // project of long WAVs held it for seconds); an offline render waits for
                    // the lanes within its loading budget, a real-time one plays them once in.
                    auto entry = tracks->getReference (i).clone();
                    entry.getDynamicObject()->setProperty ("index", i);
                    entry.getDynamicObject()->setProperty (fileSharedKey, shared);
                    toFetch[(size_t) i] = entry;
                }
            }
            startLaneReloads (toFetch);
        }

        // The parameter tree comes last: its values win over those the JSON published.
        if (blob.parameterXml.isNotEmpty())
            if (auto xml = deze::TextGuards::parseXml (blob.parameterXml))
                if (xml->hasTagName (parameters.state.getType()))
                {
                    // A value that is no finite number takes its parameter's default.
                    auto tree = juce::ValueTree::fromXml (*xml);
                    deze::replaceNonFiniteParameterValues (tree, parameters);
                    parameters.replaceState (tree);
                }

        readParameterSnapshot();
        parameterBridge.markAllValuesReported();
        resetAudioStateAfterRestore();
    }
    catch (...)
    {
        // What was applied before the failure stays applied; the host's call must not throw.
    }
}

// Strips, smoothers, stretchers and the master chain start again from rest, so that nothing an
// earlier state left in them (NaN from a damaged one, for instance) is heard after this one.
void DazoVozovaAudioProcessor::resetAudioStateAfterRestore()
{
    const juce::SpinLock::ScopedLockType engineLock (engineSpinLock);
    auto resetLane = [] (deze::loops::Lane& lane)
    {
        lane.strip.reset();
        lane.smoothedGain = 0.0f;
        lane.smoothedGainReady = false;
        lane.needsReset.store (true);
    };
    resetLane (auditionLane);
    for (auto& lane : lanes)
        resetLane (lane);
    masterChain.reset();
}

void DazoVozovaAudioProcessor::startLaneReloads (const std::vector<juce::var>& byLane)
{
    // Jobs of earlier restores stop before this one's records go in: their downloads end and
    // none of their sounds lands after this restore's.
    const std::lock_guard<std::mutex> starting (reloadStartMutex);
    const auto [generation, canceller] = supersedeLaneReloads();
    pendingSounds.replaceAll (generation, byLane);
    launchLaneReloads (byLane, generation, canceller);
}

bool DazoVozovaAudioProcessor::retryFailedReloads()
{
    const std::lock_guard<std::mutex> starting (reloadStartMutex);
    if (pendingSounds.failures().empty())
        return false;
    // Every record kept, failed or still loading, goes to the new reload: none is dropped.
    const auto [generation, canceller] = supersedeLaneReloads();
    auto entries = pendingSounds.restartAll (generation);
    for (int i = 0; i < (int) entries.size(); ++i)
        if (auto* object = entries[(size_t) i].getDynamicObject(); object != nullptr && !entries[(size_t) i].isArray())
        {
            auto copy = entries[(size_t) i].clone();
            copy.getDynamicObject()->setProperty ("index", i);
            entries[(size_t) i] = copy;
        }
    launchLaneReloads (entries, generation, canceller);
    return true;
}

std::pair<std::uint64_t, std::shared_ptr<deze::TransferCanceller>> DazoVozovaAudioProcessor::supersedeLaneReloads()
{
    auto fresh = std::make_shared<deze::TransferCanceller>();
    std::shared_ptr<deze::TransferCanceller> previous;
    std::uint64_t generation = 0;
    {
        const std::lock_guard<std::mutex> lock (reloadMutex);
        previous = std::exchange (reloadCanceller, fresh);
        generation = ++laneReloadGeneration;
    }
    if (previous != nullptr)
        previous->cancel();
    return {generation, fresh};
}

void DazoVozovaAudioProcessor::launchLaneReloads (const std::vector<juce::var>& byLane, std::uint64_t generation,
                                                  const std::shared_ptr<deze::TransferCanceller>& canceller)
{
    // Numbered like a page load, without ending the lane's record: a load of the user's that
    // comes later wins the lane, and a later restore's numbers make this one's loads give up.
    std::vector<int> slots;
    std::array<juce::uint64, numLanes> requests{};
    for (int i = 0; i < (int) byLane.size() && i < numLanes; ++i)
        if (!byLane[(size_t) i].isVoid())
        {
            slots.push_back (i);
            requests[(size_t) i] = ++laneLoadRequests[(size_t) i];
        }
    if (slots.empty())
        return;

    const auto mediaEndpoint = deze::SuiteState::instance().getMediaEndpoint();
    deze::startSlotReloadJobs (
        loadGate, pendingSounds, generation, [this] (auto work) { return workers.start (std::move (work)); }, slots,
        [this, byLane, requests, generation, canceller, mediaEndpoint] (int lane,
                                                                        const deze::platform::WorkerStop& stop)
        { reloadLane (byLane[(size_t) lane], requests[(size_t) lane], generation, *canceller, mediaEndpoint, stop); },
        [] {});
}

void DazoVozovaAudioProcessor::reloadLane (const juce::var& entry, juce::uint64 request, std::uint64_t generation,
                                           const deze::TransferCanceller& canceller, const juce::String& mediaEndpoint,
                                           const deze::platform::WorkerStop& stop)
{
    // Ends the download at once when the processor goes away or a newer restore begins.
    const deze::TransferCanceller stopped (
        [&] { return stop.requested() || canceller.isCancelled() || laneReloadGeneration.load() != generation; });
    const auto* object = entry.isArray() ? nullptr : entry.getDynamicObject();
    if (object == nullptr || stopped.isCancelled())
        return;
    const LaneState t{*object};
    const int i = t.integer ("index");
    if (i < 0 || i >= numLanes)
        return;

    // The saved WAV file wherever it lies (as the lane had it) unless the samples folder's
    // record gives it to another sound, else the samples folder's file, the cache, or the
    // catalog's media host only.
    juce::MemoryBlock bytes;
    bool tryMp3 = false;
    juce::String fromFile;
    const auto savedPath = t.text ("localWavPath");
    const bool shared = t.flag (fileSharedKey);
    if (savedPath.isNotEmpty() && juce::File::isAbsolutePath (savedPath) && juce::File (savedPath).existsAsFile() &&
        (shared ? deze::SoundWavRecord::holderOf (juce::File (savedPath)) == t.text ("id").trim()
                : deze::SoundWavRecord::mayHold (juce::File (savedPath), t.text ("id"))) &&
        deze::openRegularFile (savedPath, deze::loops::maximumSoundFileBytes) != nullptr)
    {
        // Decoded as it is read below: never held whole in memory beside its audio.
        fromFile = savedPath;
        tryMp3 = savedPath.endsWithIgnoreCase (".mp3");
    }
    else
    {
        deze::SavedSoundSource source;
        if (!deze::fetchSavedSound ({t.text ("id"), t.text ("title"), t.text ("audioUrl"), savedPath, shared},
                                    deze::SuiteState::instance().getSamplesDirectory(), mediaEndpoint, &stopped,
                                    source))
        {
            if (!stopped.isCancelled())
                pendingSounds.markFailed (i, generation, source.failure);
            return;
        }
        bytes = std::move (source.bytes);
        tryMp3 = source.tryMp3;
        fromFile = source.localPath;
    }
    if (stopped.isCancelled())
        return;

    const juce::File file (fromFile);
    // Bytes fetched from elsewhere, or the saved file read as it is decoded. The decode stops
    // within a block once the job is told to stop (the processor going away, a newer restore).
    const SoundInput input{bytes.isEmpty() ? nullptr : &bytes, fromFile.isNotEmpty() ? &file : nullptr, tryMp3,
                           [&stopped] { return stopped.isCancelled(); }};
    if (!loadLane (i, input, t.text ("id"), t.text ("title"), t.real ("volume", 0.85f), true, t.number ("bpm"), false,
                   nullptr, nullptr, request, nullptr, true))
    {
        // Overtaken by a load the person asked for: that one owns the lane and its record.
        if (laneLoadRequests[(size_t) i].load() == request && !stopped.isCancelled())
        {
            // Too large for the memory still free, too long, or not a sound this plug-in reads.
            auto reason = loadFailureOf (i);
            if (reason.isEmpty())
            {
                const bool tooLong =
                    input.bytes != nullptr
                        ? deze::loops::claimsMoreThanMaximumLength (formatManager, bytes.getData(), bytes.getSize())
                        : deze::loops::fileClaimsMoreThanMaximumLength (formatManager, fromFile,
                                                                        deze::loops::maximumSoundFileBytes);
                reason = tooLong ? deze::loops::tooLongSoundText() : deze::undecodableSavedSoundText();
            }
            pendingSounds.markFailed (i, generation, t.text ("title") + ": " + reason);
            deze::forgetUndecodedSavedSound ({t.text ("id"), t.text ("title"), t.text ("audioUrl"), savedPath});
        }
        return;
    }
    setLaneRegion (i, t.number ("loopStartBeats"), t.number ("loopLengthBeats"), t.number ("phaseOffsetBeats"),
                   t.real ("speedMultiplier", 1.0f), t.flag ("reversePlayback"));
    setLaneMetadata (i, t.text ("productId"), t.text ("packTitle"), t.text ("labelName"), t.text ("key"),
                     t.text ("artwork"), t.text ("audioUrl"), fromFile, nullptr);
}

void DazoVozovaAudioProcessor::reportLanesMissingFromRender()
{
    // A lane whose saved sound is still coming back is marked failed with the reason, so the
    // page's notice names it (its record stays; the load goes on and clears the mark when it
    // lands); a lane still being brought to a new rate is silent in the render too. The host
    // gets both in the log.
    const auto generation = laneReloadGeneration.load();
    juce::StringArray missing;
    for (int i = 0; i < numLanes; ++i)
    {
        const auto saved = pendingSounds.get (i);
        const auto& lane = lanes[(size_t) i];
        bool loading = !saved.isVoid();
        for (const auto& failure : pendingSounds.failures())
            loading = loading && failure.slot != i;
        juce::String title = saved.getProperty ("title", {}).toString();
        if (loading)
        {
            pendingSounds.markFailed (i, generation,
                                      title + ": still loading when the host's offline render went on without it (its "
                                              "loading had stopped moving on)");
        }
        else
        {
            const std::lock_guard<std::mutex> decodeLock (decodeMutex);
            loading = lane.isLoaded.load() && !soundAtEngineRate (lane);
            if (loading)
            {
                const std::lock_guard<std::mutex> metadataLock (metadataMutex);
                title = lane.title;
            }
        }
        if (loading)
            missing.add ("lane " + juce::String (i + 1) +
                         (title.isNotEmpty() ? " (\"" + title + "\")" : juce::String()));
    }
    if (!missing.isEmpty())
        deze::logDiagnosticOnce ("Deze Loops: an offline render goes on without " + missing.joinIntoString (", ") +
                                 ", still loading");
}
