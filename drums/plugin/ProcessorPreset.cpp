/*
 * Turns the pattern, lane and master settings into a kit's JSON tree and applies such a tree back
 * to the processor. Saving reads the settings one after another without taking engineLock itself,
 * then lays a restored sound that still waits to load over its lane's sound keys. Applying keeps a
 * fixed order: defaults for the master groups a kit may lack, the kit's own master values, cleared
 * steps, then lane by lane the region, the parameters and the steps. Entries that are not objects,
 * or whose index is out of range, are skipped, so a partial kit still applies as far as it goes.
 */
#include "drums/plugin/DezeKitsAudioProcessor.h"

#include "drums/plugin/KitJsonValues.h"

#include <cmath>

using namespace deze::drums;
using namespace deze::drums::kitjson;

namespace
{
/** Only the twelve lockable parameters count; other bits of a mask mean nothing. */
constexpr std::uint32_t pLockBits = (1u << numPLockParams) - 1u;

/** A step goes into a kit only when it differs from a default step in more than velocity,
    probability or nudge: those three alone never make a step worth writing. */
bool stepIsWritten (const DrumStep& step) noexcept
{
    return step.active.load() || step.ratchet.load() > 1 || step.pitchOffset.load() != 0 ||
           (step.lockMask.load() & pLockBits) != 0u;
}

// The short keys are the ones applyKitStep looks for first, so a key changed here must change
// there too. The index is stored because steps refused by stepIsWritten leave gaps: with only
// steps 0 and 4 active, the list has two entries, with "i" 0 and 4.
juce::var stepJson (int index, const DrumStep& step)
{
    // The var takes a counted reference at once and so owns the object; the raw pointer stays
    // usable while the var lives.
    auto* object = new juce::DynamicObject();
    juce::var result (object);
    object->setProperty ("i", index);
    object->setProperty ("a", step.active.load());
    object->setProperty ("v", (double) step.velocity.load());
    object->setProperty ("r", (int) step.ratchet.load());
    object->setProperty ("p", (double) step.probability.load());
    object->setProperty ("o", (int) step.pitchOffset.load());
    object->setProperty ("n", (double) step.nudge.load());

    // Bits above the lockable parameters are dropped: a mask of 0x1001 keeps bit 0, and 0x1000
    // alone writes no "pLocks" key.
    const auto mask = step.lockMask.load() & pLockBits;
    if (mask != 0u)
    {
        // Bit k stands for entry k of pLockParams() and of step.pLocks, so mask 5 writes the keys
        // and values of entries 0 and 2. Reordering one of the three without the others would save
        // locks under the wrong key.
        auto* locks = new juce::DynamicObject();
        juce::var locksVar (locks);
        for (int k = 0; k < numPLockParams; ++k)
            if ((mask & (1u << k)) != 0u)
                locks->setProperty (pLockParams()[(size_t) k].key, (double) step.pLocks[(size_t) k].load());
        object->setProperty ("pLocks", locksVar);
    }
    return result;
}

/** Reads one step entry of a kit into its lane: "i" (else "index") selects the step,
    "a" (else "active") switches it, and "v", "r", "p", "o", "n" are stored as they are
    (the sequencer bounds ratchet and nudge where it plays them), except that a number that
    is not finite stores the field's default. */
void applyKitStep (DrumLane& lane, juce::DynamicObject& entry)
{
    const auto* indexValue = find (entry, "i");
    if (indexValue == nullptr)
        indexValue = find (entry, "index");
    // An entry with neither key lands on step 0, while an index of -1 or 64 is dropped.
    const int index = indexValue != nullptr ? integer (*indexValue) : 0;
    if (index < 0 || index >= numSteps)
        return;
    auto& step = lane.steps[(size_t) index];

    const auto* activeValue = find (entry, "a");
    if (activeValue == nullptr)
        activeValue = find (entry, "active");
    // A missing key switches the step off, unlike the fields below, which keep their present value
    // when their key is missing.
    step.active = activeValue != nullptr && flag (*activeValue);

    if (auto* v = find (entry, "v"))
        step.velocity = finiteNumber (*v, 0.85f);
    if (auto* v = find (entry, "r"))
        step.ratchet = integer (*v);
    if (auto* v = find (entry, "p"))
        step.probability = finiteNumber (*v, 1.0f);
    if (auto* v = find (entry, "o"))
        step.pitchOffset = integer (*v);
    if (auto* v = find (entry, "n"))
        step.nudge = finiteNumber (*v, 0.0f);
    if (auto* v = find (entry, "pLocks"))
        parsePLocks (step, *v);
}
} // namespace

// Changes made while this runs can show in one part of the result and not in another, since no
// lock holds the settings still.
juce::var DezeKitsAudioProcessor::buildKitJson (const juce::String& name, const juce::String& genre) const
{
    auto* kit = new juce::DynamicObject();
    juce::var result (kit);

    // Takes the value in effect for a master parameter, not the bare stored field. The MIDI and
    // loop exports get their swing through the same call, so a kit and an export agree on it.
    const auto master = [this] (MasterParam param, const KitValue<float>& field)
    { return (double) effectiveMasterValue (param, field.load()); };

    kit->setProperty ("format", kitPresetFormat);
    kit->setProperty ("version", kitPresetVersion);
    // A constant: the lane list below covers numLanes lanes whatever this says.
    kit->setProperty ("visibleLanes", 8);
    kit->setProperty ("name", name);
    kit->setProperty ("genre", genre);
    kit->setProperty ("bpm", bpm.load());
    kit->setProperty ("patternBars", (int) patternBars.load());
    kit->setProperty ("globalSwing", master (paramSwing, globalSwing));
    kit->setProperty ("reverbMode", (int) reverbMode.load());
    kit->setProperty ("reverbRoomSize", master (paramReverbSize, reverbRoomSize));
    kit->setProperty ("reverbDamping", master (paramReverbDamp, reverbDamping));
    kit->setProperty ("reverbReturn", master (paramReverbReturn, reverbReturn));
    kit->setProperty ("delayDivision", (int) delayDivision.load());
    kit->setProperty ("delayFeedback", master (paramDelayFeedback, delayFeedback));
    kit->setProperty ("delayReturn", master (paramDelayReturn, delayReturn));
    kit->setProperty ("punchAttack", master (paramPunchAttack, punchAttack));
    kit->setProperty ("punchSustain", master (paramPunchSustain, punchSustain));
    kit->setProperty ("punchMix", master (paramPunchMix, punchMix));
    kit->setProperty ("eqLowDb", master (paramBusEqLow, eqLowDb));
    kit->setProperty ("eqMidDb", master (paramBusEqMid, eqMidDb));
    kit->setProperty ("eqHighDb", master (paramBusEqHigh, eqHighDb));
    kit->setProperty ("eqMonoSub", eqMonoSub.load());
    kit->setProperty ("lofiEnabled", lofiEnabled.load());
    kit->setProperty ("lofiBits", master (paramLofiBits, lofiBits));
    kit->setProperty ("lofiRate", master (paramLofiRate, lofiRate));
    kit->setProperty ("lofiTone", master (paramLofiTone, lofiTone));
    kit->setProperty ("lofiMix", master (paramLofiMix, lofiMix));
    kit->setProperty ("masterSatMode", (int) masterSatMode.load());
    kit->setProperty ("masterSatDrive", master (paramSatDrive, masterSatDrive));
    kit->setProperty ("masterSatMix", master (paramSatMix, masterSatMix));
    kit->setProperty ("masterCompAmount", master (paramCompGlue, masterCompAmount));
    kit->setProperty ("masterCompMix", master (paramCompMix, masterCompMix));
    kit->setProperty ("masterVolume", master (paramMasterOutput, masterVolume));

    juce::Array<juce::var> laneList;
    // Empty lanes are written too, so the list has numLanes entries and applyKitJson can also
    // carry settings and steps to a lane without a sound.
    for (int index = 0; index < numLanes; ++index)
    {
        const auto& lane = lanes[(size_t) index];
        // A load sets the texts, marks the lane loaded, then drops the lane's pending entry:
        // read in the other order, a lane seen loaded always comes with its new texts, and a
        // pending entry found gone comes with the loaded sound's texts.
        const auto pending = pendingSounds.get (index);
        const bool isLoaded = lane.isLoaded.load();
        const auto texts = lane.getTexts();
        // Pad parameters are saved at their value in effect, while the region, modulation, step
        // count and lane swing below are read straight from the lane.
        const auto pad = [this, index] (PadParam param) { return (double) effectiveLaneValue (index, param); };

        auto* object = new juce::DynamicObject();
        juce::var laneVar (object);
        object->setProperty ("index", index);
        object->setProperty ("isLoaded", isLoaded);
        object->setProperty ("soundId", texts.soundId);
        object->setProperty ("title", texts.title);
        object->setProperty ("role", texts.role);
        object->setProperty ("audioUrl", texts.audioUrl);
        object->setProperty ("localWavPath", texts.localWavPath);
        object->setProperty ("isExternalWav", lane.isExternalWav.load());
        object->setProperty ("locked", lane.locked.load());
        object->setProperty ("triggerMidiNote", (int) lane.triggerMidiNote.load());
        object->setProperty ("rootMidiNote", (int) lane.rootMidiNote.load());
        object->setProperty ("pitchSemitones", pad (padPitch));
        object->setProperty ("fineCents", pad (padFine));
        object->setProperty ("volume", pad (padGain));
        object->setProperty ("pan", pad (padPan));
        object->setProperty ("mute", lane.mute.load());
        object->setProperty ("solo", lane.solo.load());
        object->setProperty ("outputBus", (int) lane.outputBus.load());
        object->setProperty ("sampleStart", (double) lane.sampleStart.load());
        object->setProperty ("sampleEnd", (double) lane.sampleEnd.load());
        object->setProperty ("durationSec", lane.duration.load());
        object->setProperty ("reverse", lane.reverse.load());
        object->setProperty ("attackMs", pad (padAttack));
        object->setProperty ("holdMs", pad (padHold));
        object->setProperty ("decayMs", pad (padDecay));
        object->setProperty ("filterEnabled", lane.filterEnabled.load());
        object->setProperty ("filterMode", (int) lane.filterMode.load());
        object->setProperty ("filterCutoffHz", pad (padFilterCutoff));
        object->setProperty ("filterResonance", pad (padFilterReso));
        object->setProperty ("driveMode", (int) lane.driveMode.load());
        object->setProperty ("driveAmount", pad (padDrive));
        object->setProperty ("driveMix", pad (padDriveMix));
        object->setProperty ("modTarget", (int) lane.modTarget.load());
        object->setProperty ("modShape", (int) lane.modShape.load());
        object->setProperty ("modRateHz", (double) lane.modRateHz.load());
        object->setProperty ("modDepth", (double) lane.modDepth.load());
        object->setProperty ("reverbSend", pad (padReverbSend));
        object->setProperty ("delaySend", pad (padDelaySend));
        object->setProperty ("stepCount", (int) lane.stepCount.load());
        object->setProperty ("laneSwing", (double) lane.laneSwing.load());

        // All 64 steps are visited, whatever the lane's step count: a shortened lane keeps
        // the pattern past its end.
        juce::Array<juce::var> steps;
        for (int s = 0; s < numSteps; ++s)
            if (stepIsWritten (lane.steps[(size_t) s]))
                steps.add (stepJson (s, lane.steps[(size_t) s]));
        object->setProperty ("steps", steps);
        // Has to follow the lane's own sound keys: written earlier, the pending sound's values
        // would be overwritten by those of a lane that has not loaded it yet.
        writePendingSound (pending, *object);
        laneList.add (laneVar);
    }
    kit->setProperty ("lanes", laneList);
    return result;
}

// Keeps a restored sound in the kit when saving happens before its load has finished; the lane
// would otherwise be saved without it. When nothing is pending there is no object to read, and the
// entry stays as buildKitJson filled it.
void DezeKitsAudioProcessor::writePendingSound (const juce::var& pending, juce::DynamicObject& laneObject)
{
    auto* saved = pending.getDynamicObject();
    if (saved == nullptr || pending.isArray())
        return;
    // The keys keep their places in the lane object; the values take the types the kit
    // writes, whatever the restored state held.
    const auto text = [saved] (const char* key) { return saved->getProperty (key).toString(); };
    // True even if the lane holds no sound yet, because the entry now describes the sound it is
    // waiting for.
    laneObject.setProperty ("isLoaded", true);
    laneObject.setProperty ("soundId", text ("soundId"));
    laneObject.setProperty ("title", text ("title"));
    laneObject.setProperty ("role", text ("role"));
    laneObject.setProperty ("audioUrl", text ("audioUrl"));
    laneObject.setProperty ("localWavPath", text ("localWavPath"));
    laneObject.setProperty ("isExternalWav", flag (saved->getProperty ("isExternalWav")));
    // The same range loadLaneFromAudio keeps: a saved 140 is written as 127.
    laneObject.setProperty ("rootMidiNote", juce::jlimit (0, 127, integer (saved->getProperty ("rootMidiNote"))));
    // A missing value converts to 0.0, and a negative, infinite or NaN length is written as 0.0 as
    // well; 1.5 stays 1.5.
    const double duration = saved->getProperty ("durationSec");
    laneObject.setProperty ("durationSec", std::isfinite (duration) && duration > 0.0 ? duration : 0.0);
}

// Settings change one by one while audio may be running, so a block can play a mix of the old and
// the new kit until this returns.
void DezeKitsAudioProcessor::applyKitJson (const juce::var& kit)
{
    auto* object = kit.getDynamicObject();
    if (object == nullptr)
        return;

    // Punch, bus EQ and lo-fi are not kept by every kit: a kit without them gets their
    // defaults rather than the previous kit's.
    const auto reset = [this] (KitValue<float>& field, MasterParam param, float value)
    {
        // Field and host parameter are set together: with the field alone, the host would keep
        // showing the previous kit's value.
        field = value;
        // The table is indexed by the enum's value, so its order has to follow MasterParam.
        mirrorToHostParameter (masterParameterSpecs()[(size_t) param].id, value, true);
    };
    reset (punchAttack, paramPunchAttack, 0.0f);
    reset (punchSustain, paramPunchSustain, 0.0f);
    reset (punchMix, paramPunchMix, 1.0f);
    reset (eqLowDb, paramBusEqLow, 0.0f);
    reset (eqMidDb, paramBusEqMid, 0.0f);
    reset (eqHighDb, paramBusEqHigh, 0.0f);
    // The two switches have no host parameter set here; buildKitJson likewise reads them straight
    // from their fields.
    eqMonoSub = false;
    lofiEnabled = false;
    reset (lofiBits, paramLofiBits, 12.0f);
    reset (lofiRate, paramLofiRate, 0.0f);
    reset (lofiTone, paramLofiTone, 0.85f);
    reset (lofiMix, paramLofiMix, 0.5f);

    // Must come after the resets, which would otherwise wipe the values the kit does carry.
    applyMasterParams (kit, true);
    // A kit leaves out default steps, so a step it does not name means a default one. Without
    // this, steps of the previous pattern would stay among the new ones.
    clearAllSteps();

    // A kit without a lane list stops here with its master settings applied and the steps already
    // cleared; nothing is rolled back.
    auto* laneList = object->getProperty ("lanes").getArray();
    if (laneList == nullptr)
        return;
    for (const auto& element : *laneList)
    {
        auto* entry = element.getDynamicObject();
        if (entry == nullptr)
            continue;
        // An entry without an index goes to lane 0. If two entries name the same lane, the later
        // one resets the region again and lays its steps over the first one's.
        const auto* indexValue = find (*entry, "index");
        const int index = indexValue != nullptr ? integer (*indexValue) : 0;
        if (index < 0 || index >= numLanes)
            continue;
        auto& lane = lanes[(size_t) index];

        // A kit without a region plays the whole sample.
        lane.sampleStart = 0.0f;
        lane.sampleEnd = 1.0f;
        // Runs after the region reset: the other way round, the whole-sample defaults would
        // replace a region set by the kit.
        applyLaneParams (index, element, true);

        // Without a steps array the lane simply stays cleared.
        if (auto* steps = entry->getProperty ("steps").getArray())
            for (const auto& stepElement : *steps)
                if (auto* stepEntry = stepElement.getDynamicObject())
                    applyKitStep (lane, *stepEntry);
    }
}
