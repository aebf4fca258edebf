/*
 * Builds the JSON answers that describe one lane's sound and the running transport. Lane details
 * are copied under engineLock and turned into JSON after its release, while the transport snapshot
 * reads separately published values without that lock, so its fields may come from different audio
 * blocks.
 */
#include "drums/plugin/DezeKitsAudioProcessor.h"

using namespace deze::drums;

namespace
{
// Returns exactly count numbers: missing ones become 0.0 and extra ones are cut, so the three peak
// arrays have equal lengths.
juce::var floatArray (const std::vector<float>& values, size_t count)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated ((int) count);
    for (size_t i = 0; i < count; ++i)
        array.add (i < values.size() ? (double) values[i] : 0.0);
    return array;
}
} // namespace

// A bad index yields an object with "ok" false and no other key.
juce::var DezeKitsAudioProcessor::buildLaneInfoJson (int laneIndex)
{
    auto* info = new juce::DynamicObject();
    const juce::var result (info);
    if (laneIndex < 0 || laneIndex >= numLanes)
    {
        info->setProperty ("ok", false);
        return result;
    }

    const auto& lane = lanes[(size_t) laneIndex];
    bool loaded = false;
    LaneTexts texts;
    float start = 0.0f, end = 1.0f;
    double duration = 0.0;
    std::vector<float> peaksMin, peaksMax, peaksRms;
    {
        // Loads and clears swap the peaks and texts under this lock; without it, the copies could
        // mix two sounds or read vectors being swapped.
        const EngineLock::ScopedHold hold (engineLock);
        loaded = lane.isLoaded;
        texts = lane.getTexts();
        start = lane.sampleStart;
        end = lane.sampleEnd;
        if (loaded)
        {
            peaksMin = lane.peaks.peaksMin;
            peaksMax = lane.peaks.peaksMax;
            peaksRms = lane.peaks.peaksRms;
            duration = lane.duration;
        }
    }

    // An empty lane gets "ok" false too, but with the other keys present: duration 0 and empty
    // peak arrays.
    info->setProperty ("ok", loaded && !peaksMax.empty());
    info->setProperty ("laneIndex", laneIndex);
    info->setProperty ("isLoaded", loaded);
    info->setProperty ("soundId", texts.soundId);
    info->setProperty ("title", texts.title);
    info->setProperty ("duration", duration);
    info->setProperty ("sampleStart", (double) start);
    info->setProperty ("sampleStartNorm", (double) start);
    info->setProperty ("sampleEnd", (double) end);
    const size_t count = peaksMax.size();
    info->setProperty ("peaksMin", floatArray (peaksMin, count));
    info->setProperty ("peaksMax", floatArray (peaksMax, count));
    info->setProperty ("peaksRms", floatArray (peaksRms, count));
    return result;
}

juce::var DezeKitsAudioProcessor::buildTransportSnapshot()
{
    auto* snapshot = new juce::DynamicObject();
    const juce::var result (snapshot);
    snapshot->setProperty ("bpm", bpm.load());
    snapshot->setProperty ("hostIsPlaying", hostIsPlaying.load());
    snapshot->setProperty ("seqPlaying", seqPlaying.load());
    snapshot->setProperty ("syncToHost", syncToHost.load());
    snapshot->setProperty ("currentStep", currentStep.load());
    snapshot->setProperty ("patternBars", patternBars.load());
    snapshot->setProperty ("visibleLanes", 8);
    snapshot->setProperty ("midiLearnLane", midiLearnLane.load());
    snapshot->setProperty ("chromaticLane", chromaticLane.load());
    // The pair is read, not reset, so it appears in later snapshots as well while learnedLane
    // stays at 0 or above.
    const int learned = learnedLane.load();
    if (learned >= 0)
    {
        snapshot->setProperty ("learnedLane", learned);
        snapshot->setProperty ("learnedNote", learnedNote.load());
    }
    const int inspected = fxPadIndex.load();
    snapshot->setProperty ("fxPadIndex", inspected);

    // The audio thread publishes the playhead at the end of each block: no lock here.
    const double playhead = inspected >= 0 && inspected < numLanes ? (double) inspectedPlayhead.load() : -1.0;
    snapshot->setProperty ("fxPadPlayhead", playhead);

    juce::Array<juce::var> triggers, notes;
    for (int i = 0; i < numLanes; ++i)
    {
        const auto& lane = lanes[(size_t) i];
        // Adds the hits counted by renderLoopBuffer to the live ones: 5 and 3 give 8. The unsigned
        // sum wraps without signed overflow, so 2147483647 plus 1 shows as -2147483648; a reader
        // should look for a change, not a larger number.
        triggers.add ((std::int32_t) ((std::uint32_t) lane.triggerCount.load() + renderedHits[(size_t) i].load()));
        notes.add (lane.triggerMidiNote.load());
    }
    snapshot->setProperty ("laneTriggers", triggers);
    snapshot->setProperty ("laneMidiNotes", notes);
    return result;
}
