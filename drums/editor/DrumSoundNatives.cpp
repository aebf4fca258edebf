#include "drums/editor/DrumSoundNatives.h"

#include "drums/editor/DrumSoundFiles.h"
#include "drums/plugin/DezeKitsAudioProcessor.h"
#include "drums/plugin/KitJsonValues.h"
#include "platform/workers/ReplyFromWorker.h"
#include "suite/catalog/SoundWavName.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace deze::drums
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

constexpr float autoAuditionVelocity = 0.9f;

/** One lane request of the page, read on the message thread. */
struct LaneRequest
{
    int laneIndex = 0;
    juce::String id, title, role, audioUrl, localWavPath;
    int rootMidiNote = 60;
    bool autoAudition = false, preserveTrim = false;
    std::uint64_t ticket = 0; // the lane's request number; 0 for a lane outside 0..11
};

/** What one lane load ended with. */
struct LaneResult
{
    int laneIndex = 0;
    bool ok = false;
    double duration = 0.0;
    float autoStartNorm = 0.0f;
    double sampleStart = 0.0, sampleEnd = 1.0;
    juce::String localWavPath;
    std::vector<float> peaks; // the 64-value overview; empty when not ok
    juce::var info;           // the lane's LaneInfo when ok
    juce::String error;       // why it did not load, in a musician's words; empty when ok
};

/** Why the bytes of `r` could not be had: the host that did not send them, the file that is
    missing, or neither a file nor an address. */
juce::String fetchFailure (const LaneRequest& r, const juce::String& cause)
{
    if (r.audioUrl.startsWithIgnoreCase ("http://") || r.audioUrl.startsWithIgnoreCase ("https://"))
        return cause.isNotEmpty() ? cause
                                  : "the sound host " + juce::URL (r.audioUrl).getDomain() + " did not send the sound";
    if (r.localWavPath.isNotEmpty())
        return "the file " + juce::File::createFileWithoutCheckingPath (r.localWavPath).getFileName() + " is missing";
    return "the sound has no file on this computer and no address to download it from";
}

bool isLane (int lane)
{
    return lane >= 0 && lane < DezeKitsAudioProcessor::numLanes;
}

LaneRequest readLaneRequest (const juce::var& object, DezeKitsAudioProcessor& processor)
{
    LaneRequest r;
    auto* o = object.getDynamicObject();
    const auto text = [o] (const char* key)
    {
        auto* v = kitjson::find (*o, key);
        return v != nullptr ? soundIdText (*v) : juce::String();
    };
    if (auto* v = kitjson::find (*o, "laneIndex"))
        r.laneIndex = kitjson::integer (*v);
    r.id = text ("id");
    r.title = text ("title");
    r.role = text ("role");
    r.audioUrl = text ("audioUrl");
    r.localWavPath = text ("localWavPath");
    if (auto* v = kitjson::find (*o, "rootMidiNote"))
        r.rootMidiNote = kitjson::integer (*v);
    if (auto* v = kitjson::find (*o, "autoAudition"))
        r.autoAudition = kitjson::flag (*v);
    if (auto* v = kitjson::find (*o, "preserveTrim"))
        r.preserveTrim = kitjson::flag (*v);
    // Asked for now, on the message thread: the page's order of calls decides which load of
    // a lane is the newest.
    if (isLane (r.laneIndex))
        r.ticket = ++processor.laneLoadRequests[(size_t) r.laneIndex];
    return r;
}

/** Fetches and loads one lane request. A job of the processor's worker group: blocks on the
    disk, the network and decoding; fires the lane when asked and the load succeeded. */
LaneResult loadLane (SuiteState& state, DezeKitsAudioProcessor& p, const LaneRequest& r, bool fire,
                     const platform::WorkerStop& stop)
{
    LaneResult result;
    result.laneIndex = r.laneIndex;
    result.localWavPath = r.localWavPath;

    const auto stillWanted = [&p, &stop, lane = r.laneIndex, ticket = r.ticket]
    { return !stop.requested() && p.alive->load() && p.laneLoadRequests[(size_t) lane].load() == ticket; };
    const juce::String replaced ("a newer load of this lane replaced it");
    // A load already superseded, or of a processor going away, fetches nothing.
    if (isLane (r.laneIndex) && !stillWanted())
    {
        result.error = replaced;
        return result;
    }

    juce::MemoryBlock bytes;
    bool compressed = true;
    juce::File resolved (juce::File::isAbsolutePath (r.localWavPath) ? juce::File (r.localWavPath) : juce::File());
    juce::String cause;
    const bool fetched = fetchSoundBytes (state, r.id, r.audioUrl, r.localWavPath, bytes, compressed, r.title,
                                          &resolved, &p.pageTransfers, &cause);
    if (fetched && resolved.getFullPathName().isNotEmpty())
        result.localWavPath = resolved.getFullPathName();
    if (!isLane (r.laneIndex))
        // The lane as numbered for people, in 64 bits: the index may be the int range's last.
        result.error = "there is no lane " + juce::String ((juce::int64) r.laneIndex + 1);
    else if (!fetched)
        result.error = fetchFailure (r, cause);
    else if (stop.requested())
        result.error = replaced;
    if (!fetched || !isLane (r.laneIndex) || stop.requested())
        return result;

    std::array<float, 64> overview{};
    double duration = 0.0;
    float autoStart = 0.0f;
    if (!p.loadLaneFromAudio (r.laneIndex, bytes, compressed, r.id, r.title, r.role, r.audioUrl, result.localWavPath,
                              r.rootMidiNote, false, &overview, &duration, r.preserveTrim, &autoStart, 0, stillWanted))
    {
        // Bytes that are no sound are never served again from the cache.
        if (stillWanted())
            forgetUndecodedSound (r.id, r.audioUrl, drumSoundCache());
        result.error = stillWanted() ? "the file is not a sound file the plug-in can read" : replaced;
        return result;
    }

    if (fire)
        p.triggerLaneFromUi (r.laneIndex, autoAuditionVelocity);

    result.ok = true;
    result.duration = duration;
    result.autoStartNorm = autoStart;
    result.peaks.assign (overview.begin(), overview.end());
    result.info = p.buildLaneInfoJson (r.laneIndex);
    result.sampleStart =
        result.info.hasProperty ("sampleStart") ? (double) result.info["sampleStart"] : (double) autoStart;
    result.sampleEnd = result.info.hasProperty ("sampleEnd") ? (double) result.info["sampleEnd"] : 1.0;
    return result;
}

juce::var peaksArray (const std::vector<float>& peaks)
{
    juce::Array<juce::var> values;
    for (const float v : peaks)
        values.add ((double) v);
    return values;
}

juce::var laneReply (const LaneResult& r)
{
    auto* o = new juce::DynamicObject();
    juce::var reply (o);
    o->setProperty ("ok", r.ok);
    o->setProperty ("laneIndex", r.laneIndex);
    o->setProperty ("duration", r.duration);
    o->setProperty ("autoStartNorm", (double) r.autoStartNorm);
    o->setProperty ("localWavPath", r.localWavPath);
    o->setProperty ("sampleStart", r.sampleStart);
    o->setProperty ("sampleStartNorm", r.sampleStart);
    o->setProperty ("sampleEnd", r.sampleEnd);
    if (r.ok)
        o->setProperty ("wave", r.info);
    else
        o->setProperty ("error", r.error);
    o->setProperty ("peaks", peaksArray (r.peaks));
    return reply;
}

juce::var batchEntry (const LaneResult& r)
{
    auto* o = new juce::DynamicObject();
    juce::var entry (o);
    o->setProperty ("laneIndex", r.laneIndex);
    o->setProperty ("ok", r.ok);
    o->setProperty ("duration", r.duration);
    o->setProperty ("autoStartNorm", (double) r.autoStartNorm);
    o->setProperty ("sampleStart", r.sampleStart);
    o->setProperty ("sampleStartNorm", r.sampleStart);
    o->setProperty ("sampleEnd", r.sampleEnd);
    o->setProperty ("localWavPath", r.localWavPath);
    o->setProperty ("peaks", peaksArray (r.peaks));
    if (!r.ok)
        o->setProperty ("error", r.error);
    return entry;
}

/** The lane jobs of one batch and the wait for all of them. */
struct BatchRun
{
    std::mutex mutex;
    std::condition_variable done;
    std::vector<LaneResult> results;
    int remaining = 0;

    void finishOne()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        --remaining;
        done.notify_all();
    }
};

juce::var runBatch (SuiteState& state, DezeKitsAudioProcessor& p, const std::vector<LaneRequest>& requests)
{
    auto run = std::make_shared<BatchRun>();
    run->results.resize (requests.size());
    for (size_t i = 0; i < requests.size(); ++i)
    {
        run->results[i].laneIndex = requests[i].laneIndex;
        run->results[i].localWavPath = requests[i].localWavPath;
    }
    run->remaining = (int) requests.size();

    // One job per lane: their downloads overlap, their decodes take decodeMutex in turn.
    for (size_t i = 0; i < requests.size(); ++i)
    {
        const bool started = p.workers.start (
            [run, &state, &p, request = requests[i], i] (const platform::WorkerStop& stop)
            {
                struct Finish
                {
                    BatchRun& run;
                    ~Finish() { run.finishOne(); }
                } finish{*run};
                auto result = loadLane (state, p, request, false, stop);
                const std::lock_guard<std::mutex> lock (run->mutex);
                run->results[i] = std::move (result);
            });
        if (!started)
            run->finishOne();
    }

    {
        std::unique_lock<std::mutex> lock (run->mutex);
        run->done.wait (lock, [&run] { return run->remaining <= 0; });
    }

    juce::Array<juce::var> entries;
    for (const auto& r : run->results)
        entries.add (batchEntry (r));
    return entries;
}
} // namespace

void addSoundNatives (NativeBodies& bodies, const DrumSoundNativeContext& context)
{
    auto* state = &context.state;
    auto* processor = &context.processor;
    juce::Component::SafePointer<juce::Component> editor (&context.editor);

    bodies["loadLaneSound"] = [state, processor, editor] (const Args& args, Completion done)
    {
        if (args.isEmpty() || args[0].getDynamicObject() == nullptr)
        {
            done (false);
            return;
        }
        if (editor == nullptr)
            return;
        const auto request = readLaneRequest (args[0], *processor);
        platform::replyFromWorker (
            processor->workers, *editor, std::move (done),
            [state, processor, request] (const platform::WorkerStop& stop)
            { return laneReply (loadLane (*state, *processor, request, request.autoAudition, stop)); });
    };

    bodies["loadKitLanesBatch"] = [state, processor, editor] (const Args& args, Completion done)
    {
        if (args.isEmpty() || !args[0].isArray())
        {
            done (false);
            return;
        }
        if (editor == nullptr)
            return;
        std::vector<LaneRequest> requests;
        for (const auto& element : *args[0].getArray())
            if (element.getDynamicObject() != nullptr)
                requests.push_back (readLaneRequest (element, *processor));
        platform::replyFromWorker (processor->workers, *editor, std::move (done),
                                   [state, processor, requests] { return runBatch (*state, *processor, requests); });
    };

    addAuditionNatives (bodies, context);
    addKitWavNatives (bodies, context);
}
} // namespace deze::drums
