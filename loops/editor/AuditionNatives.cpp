/*
 * Answers the page's preview and transport calls by driving the audio processor. A preview request
 * takes a number from a shared counter, silences what is playing, and leaves fetching and starting
 * to a worker, which gives up once the counter has moved on. Stop and pause raise the same
 * counter, so they also overtake a preview that is still loading. The remaining calls change the
 * processor at once and answer straight away, and those that alter what the page displays push the
 * host state before they answer.
 */
#include "loops/editor/AuditionNatives.h"

#include "loops/library/SoundFiles.h"
#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "platform/workers/ReplyFromWorker.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

namespace deze::loops
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

// The limit is inclusive: a fetch of 1024 bytes is refused without a decoding attempt, one of 1025
// goes on to startAudition.
constexpr size_t minimumSoundBytes = 1025;
// Compared with a strict "greater than", so a duration of exactly 0.05 is not stored.
constexpr double minimumCachedDuration = 0.05;

// Each call builds a fresh object that the returned var owns, so a caller may add its own
// properties, as the resume and switch functions do, without touching another reply.
juce::var okReply (bool ok = true)
{
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("ok", ok);
    return juce::var (reply);
}

// Has to run before a jlimit, not after it: comparisons with NaN are false, so jlimit would hand a
// NaN through to the audio lane. A NaN pitch with fallback 0.0 becomes 0.0, while 15.0 passes here
// and is cut to 12.0 by the limit.
float finiteOr (double value, float fallback)
{
    return std::isfinite (value) ? (float) value : fallback;
}
} // namespace

// The words outrank the flag and can only turn one-shot on. Category "Drum Shots" with the flag
// false gives true; category "Loops" and type "Loop" leave the answer to the flag.
bool previewIsOneShot (const juce::String& category, const juce::String& type, bool requestFlag)
{
    if (category.containsIgnoreCase ("one") || category.containsIgnoreCase ("shot") ||
        type.containsIgnoreCase ("one-shot"))
        return true;
    return requestFlag;
}

// The completion is used once: directly for an empty call, otherwise handed to the worker helper,
// which delivers the reply built in the job. Nothing after that hand-over may call it.
void playNativeAudition (const AuditionNativeContext& context, const Args& args, Completion completion)
{
    // Answered before the counter is touched, so an empty call neither stops the current preview
    // nor overtakes one that is loading.
    if (args.isEmpty())
    {
        completion (okReply (false));
        return;
    }

    const auto* request = firstObjectArgument (args);
    const auto id = valueOr (request, "id").toString();
    const auto title = valueOr (request, "title").toString();
    const auto audioUrl = valueOr (request, "audioUrl").toString();
    // A request that names no "loop" repeats, and one without "volume" plays at 0.85. The separate
    // setters below fall back to false and 0.0 instead.
    const bool loop = (bool) valueOr (request, "loop", true);
    const float volume = finiteOr ((double) valueOr (request, "volume", 0.85), 0.85f);
    const double bpm = (double) valueOr (request, "bpm", 0.0);
    const float pitch = finiteOr ((double) valueOr (request, "pitch", 0.0), 0.0f);
    const bool oneShot =
        previewIsOneShot (valueOr (request, "category").toString(), valueOr (request, "type").toString(),
                          (bool) valueOr (request, "isOneShot", false));

    const auto requests = context.requests;
    // The incremented value is this request's own number. If the counter goes from 4 to 5 here and
    // a stop then makes it 6, the job's comparison of 6 with 5 fails and its sound is not started.
    const juce::uint64 requestId = ++*requests;
    // The job runs after this call has returned, so it captures pointers, the folder and the
    // shared counter by value and does not hold on to `context` itself.
    auto* processor = &context.processor;
    auto* state = &context.state;
    const auto uiFolder = context.uiFolder;
    // Comes after the new number is taken. The other way round, an older load could pass its check
    // between the stop and the increment and begin playing after it had been silenced.
    processor->stopAudition();

    // Carries the outcome from the worker's job to the last function below. It is shared because
    // both functions hold their own copy and the local variable is gone by the time they run.
    auto started = std::make_shared<std::atomic<bool>> (false);
    auto pushHostState = context.pushHostState;
    platform::replyFromWorker (
        processor->workers, context.editor, std::move (completion),
        [=] (const platform::WorkerStop& stop)
        {
            juce::MemoryBlock bytes;
            bool compressed = true;
            juce::String failure;
            // Only the newest request may start, and it is asked again just before the
            // sound is swapped in: a stop, pause or newer preview that came first stands. Its
            // download ends as soon as it is overtaken, or the processor goes away.
            const auto current = [requests, requestId] { return requests->load() == requestId; };
            // `failure` receives the reason when the fetch itself goes wrong; it stays empty when
            // the bytes arrive but cannot be played, and the text is then chosen further down.
            const bool fetched = fetchSoundBytes (id, audioUrl, uiFolder, mediaHostOnly (*state), bytes, compressed,
                                                  SoundByteCache::forModule(), &failure,
                                                  [&stop, &current] { return stop.requested() || !current(); });

            // The cheap tests come first, so a sound that is too short or already overtaken is
            // never handed over for decoding. startAudition is given `current` as well, because a
            // newer request can still arrive while it works.
            bool ok = false;
            if (fetched && bytes.getSize() >= minimumSoundBytes && current() && !stop.requested())
                ok = processor->startAudition (bytes, compressed, id, title, loop, volume, bpm, oneShot, current);

            double duration = 0.0;
            if (ok)
            {
                // Set only after a successful start, so a failed load leaves the lane's pitch as
                // it was. A request for 15 semitones plays at 12, one for -20 at -12.
                processor->auditionLane.pitchSemitones = juce::jlimit (-12.0f, 12.0f, pitch);
                // The length is read back from the engine after the start, since the request
                // carries none. It goes into the reply, and into the stored durations when it is
                // above the minimum.
                duration = processor->getEngineSnapshot().auditionDuration;
                if (duration > minimumCachedDuration)
                    state->setSoundDuration (varToInt (id), duration, true);
            }
            // Must be stored before the job returns, as the function that pushes the host state
            // reads it afterwards.
            started->store (ok);
            // Bytes that are no sound are never served again from the cache.
            if (fetched && !ok && current() && !stop.requested())
                SoundByteCache::forModule().forget (id);
            // A preview overtaken while it downloaded had its download stopped for that reason.
            if (!ok && !current())
                failure = "another preview came first";
            else if (!ok && failure.isEmpty())
                failure = !current() ? "another preview came first"
                          : fetched && bytes.getSize() < minimumSoundBytes
                              ? "the file is too short to be a sound"
                              : "the file is not a sound this plug-in can read";

            // Success and failure share one shape: the id is echoed so the page can tell which
            // sound is meant, "duration" is 0.0 and "queued" false on failure, and "error" is
            // present only then.
            auto* reply = new juce::DynamicObject();
            reply->setProperty ("ok", ok);
            reply->setProperty ("queued", ok && processor->auditionQueued.load());
            reply->setProperty ("soundId", id);
            reply->setProperty ("duration", ok ? duration : 0.0);
            reply->setProperty ("filePath", juce::String());
            if (!ok)
                reply->setProperty ("error", failure);
            return juce::var (reply);
        },
        [started, pushHostState]
        {
            // A failed preview pushes nothing. The second test is needed because calling an empty
            // std::function throws.
            if (started->load() && pushHostState)
                pushHostState();
        });
}

platform::BridgeOptions withAuditionAndTransportNativeFunctions (const platform::BridgeOptions& options,
                                                                 const AuditionNativeContext& context)
{
    // The handlers outlive this call, so they copy the processor's address, the counter's shared
    // pointer and the push function. The processor itself must exist for as long as the page can
    // call them.
    auto* p = &context.processor;
    const auto requests = context.requests;
    const auto push = context.pushHostState;

    // The quick setters read their value only from an object; no argument changes nothing.
    const auto setter = [] (auto apply)
    {
        // `apply` is copied into the handler because the setter call that received it is over
        // before the page uses the handler.
        return [apply] (const Args& args, Completion done)
        {
            if (!args.isEmpty())
                apply (firstObjectArgument (args));
            // Sent whether or not a value was applied, so "ok" here confirms the call and not a
            // change.
            done (okReply());
        };
    };

    return options
        .withNativeFunction ("playNativeAudition", [context] (const Args& args, Completion done)
                             { playNativeAudition (context, args, std::move (done)); })
        .withNativeFunction ("stopNativeAudition",
                             [p, requests] (const Args&, Completion done)
                             {
                                 // Raised before the stop for the same reason as in
                                 // playNativeAudition: a load finishing in between must already
                                 // find itself overtaken.
                                 ++*requests;
                                 p->stopAudition();
                                 done (okReply());
                             })
        .withNativeFunction ("pauseNativeAudition",
                             [p, requests] (const Args&, Completion done)
                             {
                                 // A pause also drops a preview that is still loading; resuming
                                 // afterwards does not bring that load back.
                                 ++*requests;
                                 p->pauseAudition();
                                 done (okReply());
                             })
        .withNativeFunction ("resumeNativeAudition",
                             [p] (const Args&, Completion done)
                             {
                                 // The counter stays as it is, so a preview that is loading keeps
                                 // its number and may still start.
                                 p->resumeAudition();
                                 auto reply = okReply();
                                 reply.getDynamicObject()->setProperty ("queued", p->auditionQueued.load());
                                 done (reply);
                             })
        .withNativeFunction (
            "seekNativeAudition",
            setter ([p] (const juce::DynamicObject* o) { p->seekAudition ((double) valueOr (o, "progress", 0.0)); }))
        .withNativeFunction ("setNativeAuditionVolume",
                             setter (
                                 [p] (const juce::DynamicObject* o) {
                                     // Limited to 0.0 to 1.0 after the finite check: 1.5 becomes
                                     // 1.0, and NaN becomes 0.0, which is silence.
                                     p->auditionLane.gain = juce::jlimit (
                                         0.0f, 1.0f, finiteOr ((double) valueOr (o, "volume", 0.0), 0.0f));
                                 }))
        .withNativeFunction (
            "setNativeAuditionLoop",
            setter ([p] (const juce::DynamicObject* o) { p->auditionLane.isLoop = (bool) valueOr (o, "loop", false); }))
        .withNativeFunction ("setNativeAuditionPitch",
                             setter (
                                 [p] (const juce::DynamicObject* o)
                                 {
                                     p->auditionLane.pitchSemitones = juce::jlimit (
                                         -12.0f, 12.0f, finiteOr ((double) valueOr (o, "semitones", 0.0), 0.0f));
                                 }))
        .withNativeFunction ("setNativeTrackPitch",
                             [p] (const Args& args, Completion done)
                             {
                                 // Without an object there is no lane to address, so nothing is
                                 // changed and the answer is still ok.
                                 if (const auto* o = firstObjectArgument (args))
                                     p->setLanePitch (varToInt (valueOr (o, "trackIndex")),
                                                      (float) (double) valueOr (o, "semitones", 0.0));
                                 done (okReply());
                             })
        // The switches push the new state, so the page (and the picture of the instance it
        // saves) shows what the engine now does.
        .withNativeFunction ("setNativeSyncEnabled",
                             [p, push] (const Args& args, Completion done)
                             {
                                 if (const auto* o = firstObjectArgument (args))
                                 {
                                     // Each property is applied only when present, so one can be
                                     // changed without resetting the other: {"division": 7} sets
                                     // division 3 and leaves the sync switch alone.
                                     if (o->hasProperty ("enabled"))
                                         p->setSyncEnabled ((bool) o->getProperty ("enabled"));
                                     if (o->hasProperty ("division"))
                                         p->setQuantizeDivision (
                                             juce::jlimit (0, 3, varToInt (o->getProperty ("division"))));
                                     if (push)
                                         push();
                                 }
                                 // The reply is read back from the processor, not from the
                                 // request, so a call without an object works as a query.
                                 auto reply = okReply();
                                 reply.getDynamicObject()->setProperty ("syncEnabled", p->syncEnabled.load());
                                 reply.getDynamicObject()->setProperty ("quantizeDivision", p->quantizeDivision.load());
                                 done (reply);
                             })
        .withNativeFunction ("setNativeBpmSyncEnabled",
                             [p, push] (const Args& args, Completion done)
                             {
                                 if (!args.isEmpty())
                                 {
                                     // Unlike the sync switch above, a request object without
                                     // "enabled" turns this one off.
                                     p->bpmSyncEnabled = (bool) valueOr (firstObjectArgument (args), "enabled", false);
                                     if (push)
                                         push();
                                 }
                                 auto reply = okReply();
                                 reply.getDynamicObject()->setProperty ("bpmSyncEnabled", p->bpmSyncEnabled.load());
                                 done (reply);
                             })
        .withNativeFunction ("setNativeSmartLoopEnabled",
                             [p, push] (const Args& args, Completion done)
                             {
                                 if (!args.isEmpty())
                                 {
                                     const auto* o = firstObjectArgument (args);
                                     // Takes either form: an object such as {"enabled": true}, or
                                     // the bare value true as the first argument.
                                     p->setSmartLoopEnabled (o != nullptr ? (bool) valueOr (o, "enabled", false)
                                                                          : (bool) args[0]);
                                     if (push)
                                         push();
                                 }
                                 auto reply = okReply();
                                 reply.getDynamicObject()->setProperty ("smartLoopEnabled", p->smartLoopEnabled.load());
                                 done (reply);
                             })
        .withNativeFunction ("playAllTracks",
                             [p, push] (const Args&, Completion done)
                             {
                                 for (int lane = 0; lane < (int) p->lanes.size(); ++lane)
                                 {
                                     // Lanes that are empty or muted are skipped, not stopped: a
                                     // muted lane that already plays goes on.
                                     const auto& l = p->lanes[(size_t) lane];
                                     if (l.isLoaded.load() && !l.muted.load())
                                         p->setLanePlaying (lane, true, -1.0);
                                 }
                                 // One push after the loop covers all lanes, where a push inside
                                 // it would send partly started states.
                                 if (push)
                                     push();
                                 done (okReply());
                             })
        .withNativeFunction ("stopAllTracks",
                             [p, requests, push] (const Args&, Completion done)
                             {
                                 ++*requests; // a preview still loading is dropped
                                 p->stopAllLanes();
                                 p->stopAudition();
                                 if (push)
                                     push();
                                 done (okReply());
                             })
        .withNativeFunction ("clearAllTracks",
                             [p, push] (const Args&, Completion done)
                             {
                                 p->clearAllLanes();
                                 p->stopAudition();
                                 // Pushed after both calls, so the state sent out already has the
                                 // lanes cleared and the preview stopped.
                                 if (push)
                                     push();
                                 done (okReply());
                             });
}
} // namespace deze::loops
