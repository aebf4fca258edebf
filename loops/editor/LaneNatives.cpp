/*
 * Answers the page's calls about the four lanes and the master: loading, clearing and playing
 * sounds, waveform peaks, mix, region and effect settings, and parameter gestures. Requests are
 * unpacked from loosely typed values on the message thread. Loading and peak computation then go
 * to a worker, which fetches and decodes the bytes and builds the reply, while the other calls act
 * on the processor and answer before returning. A lane load carries a request number taken before
 * the worker starts, which later tells whether a newer load or a clear has overtaken it.
 */
#include "loops/editor/LaneNatives.h"
#include "suite/plugin/SoundReloadsReply.h"

#include "loops/engine/lane/SoundDecoder.h"
#include "loops/library/SoundFiles.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "platform/workers/ReplyFromWorker.h"
#include "suite/catalog/SoundWavRecord.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"
#include "suite/state/TextGuards.h"

namespace deze::loops
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

// Must not exceed the size of the processor's lanes array, because isLaneIndex checks against this
// number before the array is indexed.
constexpr int numLanes = 4;
constexpr size_t minimumSoundBytes = 1025; // 1024 bytes or fewer are no sound
// Seconds; a decoded length at or below this is left out of the duration cache, though it can
// still go into the reply.
constexpr double minimumCachedDuration = 0.05;

juce::String readText (const juce::DynamicObject* object, const char* key)
{
    return valueOr (object, key).toString();
}

// Page input can hold any integer, so this runs before each direct index into processor.lanes; 0
// to 3 pass, -1 and 4 do not.
bool isLaneIndex (int lane)
{
    return lane >= 0 && lane < numLanes;
}

// The leading decimal integer of a sound id (0 without one: the duration cache ignores it).
int leadingInteger (const juce::String& text)
{
    return varToInt (text);
}

juce::var floatsToVar (const juce::Array<float>& values)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated (values.size());
    for (auto v : values)
        list.add ((double) v);
    return list;
}

// The var takes shared ownership of the new object, so nothing here deletes it.
juce::var okObject (bool ok)
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", ok);
    return juce::var (reply);
}

// Everything a lane load needs, copied from the request on the message thread.
struct LaneLoadJob
{
    // Plain pointers, used later on the worker: the processor and the state must both outlive the
    // job.
    DazoVozovaAudioProcessor* processor = nullptr;
    SuiteState* state = nullptr;
    int trackIndex = 0;
    // The lane's load number as it stood when the page asked. The processor compares it with the
    // newest one, so a slow load cannot replace a sound chosen after it.
    juce::uint64 request = 0;
    juce::String id, title, audioUrl;
    float volume = 0.85f;
    bool loop = true;
    double bpm = 0.0;
    bool autoPlay = false, restoreOnly = false;
    // The page restores the lane's own saved sound, which the project's reload may be
    // bringing back too: whichever lands second keeps the first one's.
    bool ownSavedSound = false;
    juce::String productId, packTitle, labelName, key, artwork, localWavPath;
    juce::File uiFolder;

    // Runs on the worker. It looks for the bytes in the order named WAV file, samples folder, then
    // cache or network, loads them into the lane, and builds one reply for success and failure
    // alike. The stop flag is looked at between the slow steps, so a closing window does not start
    // another one.
    juce::var run (const platform::WorkerStop& stop) const
    {
        juce::MemoryBlock bytes;
        bool compressed = true, found = false;
        juce::String filePath;

        // A file the samples folder's record gives to another sound is never read for this
        // one; a file of unknown content is this sound's from the first load that takes it.
        auto readLocal = [&] (const juce::File& file)
        {
            // The order matters: a file is claimed for this id only after it has proved to be a
            // WAV, and its bytes are read only after the claim succeeds, so another sound's file
            // never reaches this lane.
            if (!isValidWavFile (file) || !SoundWavRecord::claim (file, id, state->getSamplesDirectory()) ||
                !file.loadFileAsData (bytes))
                return false;
            compressed = false;
            // Set only for bytes read from disk. An empty path later means the bytes were fetched,
            // which decides whether the cache entry is dropped on failure.
            filePath = file.getFullPathName();
            return true;
        };

        // juce::File expects an absolute path, so a relative one from the page is passed over and
        // the search goes on in the samples folder.
        if (localWavPath.isNotEmpty() && juce::File::isAbsolutePath (localWavPath))
            found = readLocal (juce::File (localWavPath));
        if (!found)
            found = readLocal (localWavPathFor (*state, id, title));
        juce::String failure;
        // Reached only when neither local file served. The fetch writes its reason into `failure`,
        // which becomes the reply's error if no bytes arrive, and it can poll the stop flag while
        // it waits.
        if (!found && !stop.requested())
            found = fetchSoundBytes (id, audioUrl, uiFolder, mediaHostOnly (*state), bytes, compressed,
                                     SoundByteCache::forModule(), &failure, [&stop] { return stop.requested(); });

        bool ok = false, superseded = false;
        juce::Array<float> peaks;
        double duration = 0.0;
        if (found && bytes.getSize() >= minimumSoundBytes && !stop.requested())
        {
            // A restore never starts the lane, even if the page also sent autoPlay: true with
            // restoreOnly: true gives false here. The request number goes along so that the
            // processor can refuse a load that has been overtaken.
            ok = processor->loadLaneFromBytesForRequest (trackIndex, request, bytes, compressed, id, title, volume,
                                                         loop, bpm, autoPlay && !restoreOnly, &peaks, &duration,
                                                         ownSavedSound);
            // Metadata follows only a successful load, so a failed one leaves the lane's title,
            // artwork and peaks as they were. The path stored is the file really read, empty for
            // fetched bytes, not the path the page asked for.
            if (ok)
                processor->setLaneMetadata (trackIndex, productId, packTitle, labelName, key, artwork, audioUrl,
                                            filePath, &peaks);
            else
            {
                // A failed load may have filled these before it gave up; clearing them keeps its
                // values out of the cache and the reply.
                peaks.clear();
                duration = 0.0;
                // The index is tested first, so the processor is never asked about a lane that
                // does not exist. An overtaken load says nothing against its bytes, which is why
                // the cache keeps them in that case.
                superseded = isLaneIndex (trackIndex) && !processor->isNewestLaneLoad (trackIndex, request);
                // Bytes that are no sound are never served again from the cache.
                if (!superseded && filePath.isEmpty())
                    SoundByteCache::forModule().forget (id);
                // The most specific reason wins: a bad index, then an overtaken load, then the
                // processor's own recorded reason, then a length over the limit, and last the
                // general text. Lanes are counted from 1 for the reader, so trackIndex 4 reads
                // "there is no lane 5"; the 64-bit sum keeps the largest int from overflowing.
                failure = !isLaneIndex (trackIndex)
                              ? juce::String ("there is no lane " + juce::String ((juce::int64) trackIndex + 1))
                          : superseded ? juce::String ("the lane was loaded again or emptied meanwhile")
                          : processor->loadFailureOf (trackIndex).isNotEmpty() ? processor->loadFailureOf (trackIndex)
                          : claimsMoreThanMaximumLength (processor->formatManager, bytes.getData(), bytes.getSize())
                              ? tooLongSoundText()
                              : juce::String ("the file is not a sound this plug-in can read");
            }
        }
        else if (found && bytes.getSize() < minimumSoundBytes)
        {
            failure = "the file is too short to be a sound";
        }
        // Replaces whatever reason was found above, since a stop can make the fetch or the load
        // fail with a misleading one. A load that succeeded before the stop still reports success.
        if (!ok && stop.requested())
            failure = "the window closed before it ended";

        auto* reply = new juce::DynamicObject();
        reply->setProperty ("ok", ok);
        reply->setProperty ("trackIndex", trackIndex);
        reply->setProperty ("soundId", id);
        reply->setProperty ("filePath", filePath);
        reply->setProperty ("localWavPath", filePath);
        // The fallback text covers a search that found nothing and left no reason.
        if (!ok)
            reply->setProperty ("error",
                                failure.isNotEmpty() ? failure : juce::String ("the sound could not be found"));
        // Overtaken by the person's own later load or clear of the lane: nothing failed.
        if (superseded)
            reply->setProperty ("superseded", true);
        // The lane's present state is reported after failures too, so the page can show what the
        // lane is really doing, perhaps still playing its earlier sound.
        if (isLaneIndex (trackIndex))
        {
            const auto& lane = processor->lanes[(size_t) trackIndex];
            double laneBpm = 0.0;
            {
                // The tempo is shared under metadataMutex, while the play flags are atomics and
                // need no lock. The lock covers just the copy and is gone before the reply is
                // filled in.
                const std::lock_guard<std::mutex> lock (processor->metadataMutex);
                laneBpm = lane.bpm;
            }
            reply->setProperty ("isPlaying", lane.isPlaying.load());
            reply->setProperty ("isQueued", lane.isQueued.load());
            reply->setProperty ("bpm", laneBpm);
            reply->setProperty ("cleanLoopBeats", processor->getLaneLoopBeats (trackIndex));
        }
        if (ok && duration > minimumCachedDuration)
            state->setSoundDuration (leadingInteger (id), duration, true);
        // Peaks and duration travel together; without peaks the reply leaves out both.
        if (ok && !peaks.isEmpty())
        {
            reply->setProperty ("peaks", floatsToVar (peaks));
            reply->setProperty ("duration", duration);
        }
        return juce::var (reply);
    }
};
} // namespace

// Copies the request into a job and leaves the slow work to a worker. Two cases are answered at
// once instead: a call without arguments, and a restore of a sound the lane already holds.
void setNativeTrackSound (const LaneNativeContext& context, const Args& args, Completion completion)
{
    if (args.isEmpty())
    {
        completion (okObject (false));
        return;
    }

    const auto* request = firstObjectArgument (args);
    LaneLoadJob job;
    job.processor = &context.processor;
    job.state = &context.state;
    // The defaults stand for keys the page leaves out: a request with just an id loads into lane 0
    // at volume 0.85, looping, and does not start playing. An index out of range is kept, and the
    // job reports it as an error.
    job.trackIndex = varToInt (valueOr (request, "trackIndex", 0));
    job.id = readText (request, "id");
    job.title = readText (request, "title");
    job.audioUrl = readText (request, "audioUrl");
    job.volume = (float) (double) valueOr (request, "volume", 0.85);
    job.loop = (bool) valueOr (request, "loop", true);
    job.bpm = (double) valueOr (request, "bpm", 0.0);
    job.autoPlay = (bool) valueOr (request, "autoPlay", false);
    job.restoreOnly = (bool) valueOr (request, "restoreOnly", false);
    job.productId = readText (request, "productId");
    job.packTitle = readText (request, "packTitle");
    job.labelName = readText (request, "labelName");
    job.key = readText (request, "key");
    job.artwork = readText (request, "artwork");
    job.localWavPath = readText (request, "localWavPath");
    job.uiFolder = context.uiFolder;

    auto& processor = context.processor;
    // A page that reopens asks for sounds the lanes may still hold. Answering here skips the
    // decode and leaves playback alone, and because it returns before any request number is taken,
    // a load under way is not overtaken.
    if (job.restoreOnly && isLaneIndex (job.trackIndex))
    {
        const auto& lane = processor.lanes[(size_t) job.trackIndex];
        bool sameSound = false;
        // The id is compared only for a loaded lane, and under metadataMutex because it is text
        // that another thread may be replacing.
        if (lane.isLoaded.load())
        {
            const std::lock_guard<std::mutex> lock (processor.metadataMutex);
            sameSound = lane.soundId == job.id;
        }
        if (sameSound)
        {
            auto* reply = new juce::DynamicObject();
            reply->setProperty ("ok", true);
            reply->setProperty ("trackIndex", job.trackIndex);
            reply->setProperty ("soundId", job.id);
            reply->setProperty ("filePath", juce::String());
            reply->setProperty ("isPlaying", lane.isPlaying.load());
            reply->setProperty ("isQueued", lane.isQueued.load());
            // The sound's length as its load recorded it (the buffer itself may be swapped
            // by a worker at this moment).
            if (const double duration = lane.durationSeconds.load(); duration > 0.0)
                reply->setProperty ("duration", duration);
            completion (juce::var (reply));
            return;
        }
    }

    // A restore of the lane's own saved record neither ends that record nor overtakes the
    // project's reload of it: the record goes only once a sound lands in the lane, so a save
    // while the load fails or is under way still names the sound. Any other load is the
    // person's new choice for the lane.
    job.ownSavedSound = job.restoreOnly && isLaneIndex (job.trackIndex) && job.id.isNotEmpty() &&
                        processor.pendingSounds.get (job.trackIndex).getProperty ("id", {}).toString() == job.id;
    // The number is taken here, before the worker starts, so that loads rank in the order the page
    // asked for them rather than the order in which workers finish. A restore of the saved sound
    // shares the current number, so neither it nor the project's reload counts as newer.
    job.request = job.ownSavedSound ? processor.currentLaneLoadRequest (job.trackIndex)
                                    : processor.beginLaneLoadRequest (job.trackIndex);
    // The job is captured by value, since the page's arguments and this function's locals are gone
    // by the time the worker runs.
    platform::replyFromWorker (
        processor.workers, context.editor, std::move (completion),
        [job] (const platform::WorkerStop& stop) { return job.run (stop); }, context.pushHostState);
}

// Computes a sound's waveform without touching a lane: it fetches the bytes on a worker, decodes
// them to about `targetBars` values (500 if not given) and takes no request number, so it cannot
// overtake a load.
void getNativeWaveformPeaks (const LaneNativeContext& context, const Args& args, Completion completion)
{
    if (args.isEmpty())
    {
        completion (okObject (false));
        return;
    }
    const auto* request = firstObjectArgument (args);
    const auto id = readText (request, "id");
    const auto audioUrl = readText (request, "audioUrl");
    const int targetBars = varToInt (valueOr (request, "targetBars", 500));
    // Pulled out of the context so that the capture below copies two pointers and a folder instead
    // of the whole context. The pointers are used on the worker, so both objects must outlive it.
    auto* processor = &context.processor;
    auto* state = &context.state;
    const auto uiFolder = context.uiFolder;

    platform::replyFromWorker (processor->workers, context.editor, std::move (completion),
                               [=] (const platform::WorkerStop& stop)
                               {
                                   juce::MemoryBlock bytes;
                                   bool compressed = true;
                                   juce::Array<float> peaks;
                                   double duration = 0.0;
                                   // Each step runs only if the one before it held: fetch, size
                                   // test, stop test, then the decode that fills `peaks` and
                                   // `duration`. No failure text is collected, so the page learns
                                   // just that `ok` is false.
                                   const bool ok = fetchSoundBytes (id, audioUrl, uiFolder, mediaHostOnly (*state),
                                                                    bytes, compressed, SoundByteCache::forModule(),
                                                                    nullptr, [&stop] { return stop.requested(); }) &&
                                                   bytes.getSize() >= minimumSoundBytes && !stop.requested() &&
                                                   processor->computeWaveformPeaks (bytes, targetBars, peaks, duration);

                                   auto* reply = new juce::DynamicObject();
                                   reply->setProperty ("id", id);
                                   reply->setProperty ("ok", ok);
                                   if (ok)
                                   {
                                       if (duration > minimumCachedDuration)
                                           state->setSoundDuration (leadingInteger (id), duration, true);
                                       reply->setProperty ("peaks", floatsToVar (peaks));
                                       reply->setProperty ("duration", duration);
                                   }
                                   return juce::var (reply);
                               });
}

// Accepts the forms in which the page may name a lane: the integer 2, the object {"trackIndex":
// 2}, that object as JSON text, or the text "2". It returns -1 where no form matches, and the
// result is not range-checked, so callers must test it.
int laneIndexOfClearArgument (const juce::var& argument)
{
    if (argument.isInt() || argument.isInt64())
        return varToInt (argument);
    if (auto* object = argument.getDynamicObject())
        return object->hasProperty ("trackIndex") ? varToInt (object->getProperty ("trackIndex")) : -1;
    if (argument.isString())
    {
        juce::var parsed;
        // The depth is measured before the parser sees the text, so deeply nested input cannot
        // drive it into deep recursion.
        if (!TextGuards::isJsonNestingWithinLimit (argument.toString()))
            return -1;
        if (TextGuards::parseJson (argument.toString(), parsed).failed())
            parsed = juce::var();
        // The text "2" parses to a number, not an object, so it passes this step and is converted
        // directly below.
        if (auto* object = parsed.isArray() ? nullptr : parsed.getDynamicObject())
            if (object->hasProperty ("trackIndex"))
                return varToInt (object->getProperty ("trackIndex"));
        return varToInt (argument);
    }
    return -1;
}

// Empties a lane and answers ok even if the argument names no valid lane or is absent; the one
// refusal is text nested too deeply.
void clearNativeTrackSound (const LaneNativeContext& context, const Args& args, Completion completion)
{
    // laneIndexOfClearArgument would turn such text into a plain -1, which looks like a harmless
    // miss; testing here first lets the page get an error it can show.
    if (!args.isEmpty() && args[0].isString() && !TextGuards::isJsonNestingWithinLimit (args[0].toString()))
    {
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("ok", false);
        reply->setProperty ("error", "The lane argument is nested more than " +
                                         juce::String (TextGuards::maxNestingDepth) + " levels deep");
        completion (juce::var (reply));
        return;
    }
    if (!args.isEmpty())
    {
        const int lane = laneIndexOfClearArgument (args[0]);
        if (isLaneIndex (lane))
            context.processor.clearLane (lane);
        // Pushed before the answer, so the page's picture of the lanes is already being refreshed
        // when its call completes. The callback is optional, hence the test.
        if (context.pushHostState)
            context.pushHostState();
    }
    completion (okObject (true));
}

namespace
{
// The lane and master setters: quick, on the message thread, answered before returning.

void setTrackParams (DazoVozovaAudioProcessor& p, const Args& args, const Completion& done)
{
    if (!args.isEmpty())
    {
        const auto* o = firstObjectArgument (args);
        // The whole mix is set in one call: a left-out volume becomes 0.0 and left-out mute and
        // solo become false, so the page must send all of them even when one changes.
        p.setLaneMix (varToInt (valueOr (o, "trackIndex")), (float) (double) valueOr (o, "volume", 0.0),
                      (bool) valueOr (o, "mute", false), (bool) valueOr (o, "solo", false),
                      (bool) valueOr (o, "fromPreset", false));
    }
    done (okObject (true));
}

// Starts or stops a lane and reports the flags as they stand right after the call. A lane told to
// play may come back as queued rather than playing, so the page should go by the reply and not by
// what it asked for. A bad index gives ok with all three flags false.
void setTrackPlaying (const LaneNativeContext& c, const Args& args, const Completion& done)
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", true);
    bool loaded = false, playing = false, queued = false;
    if (!args.isEmpty())
    {
        const auto* o = firstObjectArgument (args);
        const int lane = varToInt (valueOr (o, "trackIndex"));
        if (isLaneIndex (lane))
        {
            // A call without "seekRatio" passes -1.0, which lies outside the 0 to 1 of a ratio and
            // so cannot be mistaken for a seek to the start.
            c.processor.setLanePlaying (lane, (bool) valueOr (o, "playing", false),
                                        (double) valueOr (o, "seekRatio", -1.0));
            const auto& l = c.processor.lanes[(size_t) lane];
            loaded = l.isLoaded.load();
            playing = l.isPlaying.load();
            queued = l.isQueued.load();
        }
    }
    reply->setProperty ("isLoaded", loaded);
    reply->setProperty ("isPlaying", playing);
    reply->setProperty ("isQueued", queued);
    if (!args.isEmpty() && c.pushHostState)
        c.pushHostState();
    done (juce::var (reply));
}

void setTrackRegion (DazoVozovaAudioProcessor& p, const Args& args, const Completion& done)
{
    // The region is replaced as a whole: keys the page leaves out go back to start 0, length 0, no
    // phase offset, speed 1.0 and forward playback.
    if (const auto* o = firstObjectArgument (args))
        p.setLaneRegion (varToInt (valueOr (o, "trackIndex")), (double) valueOr (o, "loopStartBeats", 0.0),
                         (double) valueOr (o, "loopLengthBeats", 0.0), (double) valueOr (o, "phaseOffsetBeats", 0.0),
                         (float) (double) valueOr (o, "speedMultiplier", 1.0),
                         (bool) valueOr (o, "reversePlayback", false));
    done (true);
}

void setTrackDsp (DazoVozovaAudioProcessor& p, const Args& args, const Completion& done)
{
    // The whole argument is handed on, so setLaneDsp picks out the effect keys itself. args[0] is
    // touched only once an object argument has been found, which also covers an empty call.
    if (const auto* o = firstObjectArgument (args))
        p.setLaneDsp (varToInt (valueOr (o, "trackIndex")), args[0], (bool) valueOr (o, "fromPreset", false));
    done (true);
}

void setTrackOutputBus (DazoVozovaAudioProcessor& p, const Args& args, const Completion& done)
{
    if (const auto* o = firstObjectArgument (args))
    {
        const int lane = varToInt (valueOr (o, "trackIndex"));
        // Just two modes are stored: 1 stays 1, and any other number, such as 2 or -1, becomes 0.
        if (isLaneIndex (lane))
            p.lanes[(size_t) lane].outputBusMode = varToInt (valueOr (o, "mode")) == 1 ? 1 : 0;
    }
    done (true);
}

void setAllOutputBusMode (DazoVozovaAudioProcessor& p, const Args& args, const Completion& done)
{
    int mode = 0;
    // Takes either {"mode": 1} or a bare 1; a call without arguments puts all lanes on mode 0.
    if (!args.isEmpty())
        mode = args[0].isObject() ? varToInt (valueOr (firstObjectArgument (args), "mode")) : varToInt (args[0]);
    for (auto& lane : p.lanes)
        lane.outputBusMode = mode == 1 ? 1 : 0;
    done (true);
}

void setTrackLocked (DazoVozovaAudioProcessor& p, const Args& args, const Completion& done)
{
    if (const auto* o = firstObjectArgument (args))
    {
        const int lane = varToInt (valueOr (o, "trackIndex"));
        // A missing "locked" key counts as false and therefore unlocks the lane.
        if (isLaneIndex (lane))
            p.lanes[(size_t) lane].locked = (bool) valueOr (o, "locked", false);
    }
    done (true);
}

void setAllTrackSpeeds (DazoVozovaAudioProcessor& p, const Args& args, const Completion& done)
{
    // Normal speed applies when the call has no arguments; otherwise the speed is the object's
    // "speedMultiplier" or a bare number such as 0.5.
    double speed = 1.0;
    if (!args.isEmpty())
        speed = args[0].isObject() ? (double) valueOr (firstObjectArgument (args), "speedMultiplier", 0.0)
                                   : (double) args[0];
    p.setAllLaneSpeeds ((float) speed);
    done (true);
}

// Accepts an object or a bare number of semitones. Only the object form can mark the change as
// coming from a preset; an empty call returns the pitch to 0.
void setGlobalPitch (DazoVozovaAudioProcessor& p, const Args& args, const Completion& done)
{
    double semitones = 0.0;
    bool fromPreset = false;
    if (!args.isEmpty())
    {
        if (const auto* o = firstObjectArgument (args))
        {
            semitones = (double) valueOr (o, "semitones", 0.0);
            fromPreset = (bool) valueOr (o, "fromPreset", false);
        }
        else
            semitones = (double) args[0];
    }
    p.setGlobalPitch ((float) semitones, fromPreset);
    done (true);
}

void setMasterDsp (DazoVozovaAudioProcessor& p, const Args& args, const Completion& done)
{
    if (const auto* o = firstObjectArgument (args))
        p.setMasterDsp (args[0], (bool) valueOr (o, "fromPreset", false));
    done (true);
}

void setTrackMetadata (DazoVozovaAudioProcessor& p, const Args& args, const Completion& done)
{
    // All text fields are written together, so a key the page omits arrives as empty text. The
    // null stands for peaks: this call has none to give.
    if (const auto* o = firstObjectArgument (args))
        p.setLaneMetadata (varToInt (valueOr (o, "trackIndex")), readText (o, "productId"), readText (o, "packTitle"),
                           readText (o, "labelName"), readText (o, "key"), readText (o, "artwork"),
                           readText (o, "audioUrl"), readText (o, "localWavPath"), nullptr);
    done (true);
}

// The parameter id of a gesture call: the object's "paramId", else the bare value's text.
juce::String gestureId (const Args& args)
{
    if (args.isEmpty())
        return {};
    if (const auto* o = firstObjectArgument (args))
        return readText (o, "paramId");
    // A value with no text gives an empty id; the gesture functions then skip the parameter bridge
    // but still answer true.
    return args[0].toString();
}
} // namespace

// Returns the given options with the lane functions added, each under the name the page calls.
// `options` itself is const and stays unchanged, so the caller must use the result.
platform::BridgeOptions withLaneNativeFunctions (const platform::BridgeOptions& options,
                                                 const LaneNativeContext& context)
{
    auto* p = &context.processor;
    // The context is copied into each function because they are called long after this reference
    // has ended. The completion is moved along, since a loading function keeps it until its worker
    // is done.
    const auto withContext = [context] (auto function)
    { return [context, function] (const Args& args, Completion done) { function (context, args, std::move (done)); }; };
    // For setters that answer before they return: they borrow the completion by reference and need
    // nothing but the processor, which must outlive the browser's functions.
    const auto withProcessor = [p] (auto function)
    { return [p, function] (const Args& args, Completion done) { function (*p, args, done); }; };

    return options.withNativeFunction ("setNativeTrackSound", withContext (&setNativeTrackSound))
        .withNativeFunction ("getNativeWaveformPeaks", withContext (&getNativeWaveformPeaks))
        .withNativeFunction ("clearNativeTrackSound", withContext (&clearNativeTrackSound))
        // The lanes whose saved loops a reload could not bring back; {"retry": true} tries again.
        .withNativeFunction (
            "soundReloads", [p] (const Args& args, Completion done)
            { done (soundReloadsReply (args, p->pendingSounds, [p] { return p->retryFailedReloads(); })); })
        .withNativeFunction ("setNativeTrackParams", withProcessor (&setTrackParams))
        .withNativeFunction ("setNativeTrackPlaying",
                             [context] (const Args& args, Completion done) { setTrackPlaying (context, args, done); })
        .withNativeFunction ("setNativeTrackRegion", withProcessor (&setTrackRegion))
        .withNativeFunction ("beginParamGesture",
                             [p] (const Args& args, Completion done)
                             {
                                 // The page brackets a drag with this call and "endParamGesture"
                                 // under the same id, so a host can treat the movement as one
                                 // edit.
                                 if (const auto id = gestureId (args); id.isNotEmpty())
                                     p->parameterBridge.beginGesture (id);
                                 done (true);
                             })
        .withNativeFunction ("endParamGesture",
                             [p] (const Args& args, Completion done)
                             {
                                 if (const auto id = gestureId (args); id.isNotEmpty())
                                     p->parameterBridge.endGesture (id);
                                 done (true);
                             })
        .withNativeFunction ("getAllHostParams",
                             [p] (const Args&, Completion done) { done (p->parameterBridge.getAllValues()); })
        .withNativeFunction ("setNativeTrackDsp", withProcessor (&setTrackDsp))
        .withNativeFunction ("setNativeTrackOutputBus", withProcessor (&setTrackOutputBus))
        .withNativeFunction ("setNativeAllOutputBusMode", withProcessor (&setAllOutputBusMode))
        .withNativeFunction ("setNativeTrackLocked", withProcessor (&setTrackLocked))
        .withNativeFunction ("setNativeAllTrackSpeeds", withProcessor (&setAllTrackSpeeds))
        .withNativeFunction ("setNativeGlobalPitch", withProcessor (&setGlobalPitch))
        .withNativeFunction ("setNativeMasterDsp", withProcessor (&setMasterDsp))
        .withNativeFunction ("setNativeTrackMetadata", withProcessor (&setTrackMetadata));
}
} // namespace deze::loops
