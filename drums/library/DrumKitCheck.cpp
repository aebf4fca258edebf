/*
 * Decides whether parsed JSON is a drum kit and, if not, returns a sentence fragment saying why;
 * an empty string means no problem was found. `kitProblem` checks the format name, the top keys,
 * the lane list and the top values, then passes each entry to `laneProblem`, which passes its
 * steps to `stepProblem`. The first problem ends the check, so the order of the tests decides
 * which message a file with several faults gets. The lane checks share a set of the lane numbers
 * already met. The kit itself is only read, not changed or repaired.
 */
#include "drums/library/DrumKitCheck.h"

#include <cmath>
#include <set>

namespace deze::drums
{
namespace
{
// The messages below spell these limits out as "1 to 12", "twelve" and "1 to 64", so a change here
// needs those texts changed too.
constexpr int laneCount = 12;
constexpr int stepCount = 64;

// Keys whose value a kit keeps as a number, at the top and in each lane and step.
const char* const topNumbers[] = {
    "bpm",           "patternBars",   "globalSwing",   "reverbMode",     "reverbRoomSize", "reverbDamping",
    "reverbReturn",  "delayDivision", "delayFeedback", "delayReturn",    "punchAttack",    "punchSustain",
    "punchMix",      "eqLowDb",       "eqMidDb",       "eqHighDb",       "lofiBits",       "lofiRate",
    "lofiTone",      "lofiMix",       "masterSatMode", "masterSatDrive", "masterSatMix",   "masterCompAmount",
    "masterCompMix", "masterVolume"};
// A switch may be stored as a bool or as a number, see `isSwitch`.
const char* const topSwitches[] = {"eqMonoSub", "lofiEnabled", "syncToHost"};
const char* const laneNumbers[] = {
    "triggerMidiNote", "rootMidiNote",   "pitchSemitones",  "fineCents",     "volume",      "pan",       "outputBus",
    "sampleStart",     "sampleEnd",      "sampleStartNorm", "sampleEndNorm", "attackMs",    "holdMs",    "decayMs",
    "filterMode",      "filterCutoffHz", "filterResonance", "driveMode",     "driveAmount", "driveMix",  "modTarget",
    "modShape",        "modRateHz",      "modDepth",        "reverbSend",    "delaySend",   "stepCount", "laneSwing"};
const char* const laneSwitches[] = {"isLoaded", "mute", "solo", "reverse", "filterEnabled", "locked", "isExternalWav"};
const char* const stepNumbers[] = {"v", "r", "p", "o", "n"};

// Every key a kit file holds at its top: the kit's own, those the master edit also reads,
// the page's metadata beside them and the lanes a loaded kit's reply names. A key beyond
// these (another program's "product") says the file is no kit.
const char* const topOtherKeys[] = {"format",
                                    "version",
                                    "visibleLanes",
                                    "name",
                                    "genre",
                                    "visualLatencyMs",
                                    "luftsMode",
                                    "lanes",
                                    "category",
                                    "tags",
                                    "notes",
                                    "updatedAt",
                                    "replacesFactoryKey",
                                    "extraUi",
                                    "lanesKeepingSounds"};
// A lane's own keys besides its numbers and switches ("index" only picks the lane).
const char* const laneOtherKeys[] = {"soundId", "title", "role", "audioUrl", "localWavPath", "durationSec", "steps"};

// Judges the stored type, not what it converts to: 120 and 120.5 pass, while the text "120", a
// bool, NaN and infinity do not.
bool isNumber (const juce::var& v)
{
    return (v.isInt() || v.isInt64() || v.isDouble()) && std::isfinite (static_cast<double> (v));
}

// Any finite number will do, not just 0 and 1.
bool isSwitch (const juce::var& v)
{
    return v.isBool() || isNumber (v);
}

// A whole number from `low` to `high`.
bool isWholeIn (const juce::var& v, int low, int high)
{
    if (!isNumber (v))
        return false;
    // With 0 to 11, both 3 and 3.0 pass, while 3.5, -1 and 12 do not. Callers can therefore
    // convert an accepted value to int without loss.
    const double d = v;
    return d == std::floor (d) && d >= low && d <= high;
}

// Returns nullptr only when the key is missing. A key holding null is still found, so "bpm": null
// is refused as no number instead of being passed over. The pointer refers into the object and
// does not own the value.
const juce::var* find (const juce::DynamicObject& object, const char* key)
{
    // DynamicObject gives its properties to non-const callers only; nothing is changed here.
    return const_cast<juce::DynamicObject&> (object).getProperties().getVarPointer (juce::Identifier (key));
}

const juce::DynamicObject* objectOf (const juce::var& v)
{
    return v.isArray() ? nullptr : v.getDynamicObject();
}

// The first key of `keys` present in `object` whose value `valid` refuses, or nullptr.
template <size_t n> bool holdsAny (const juce::DynamicObject& object, const char* const (&keys)[n])
{
    // Presence is enough here; `firstRefused` judges the values afterwards.
    for (const char* key : keys)
        if (find (object, key) != nullptr)
            return true;
    return false;
}

// The comparison minds case, so a top key "BPM" does not match "bpm" and counts as foreign.
template <size_t n> bool isOneOf (const juce::String& key, const char* const (&keys)[n])
{
    for (const char* k : keys)
        if (key == k)
            return true;
    return false;
}

// The first key of `object` that no kit holds at its top, or empty.
juce::String foreignTopKey (const juce::DynamicObject& object)
{
    // DynamicObject gives its properties to non-const callers only; nothing is changed here.
    for (const auto& property : const_cast<juce::DynamicObject&> (object).getProperties())
    {
        const auto key = property.name.toString();
        if (!isOneOf (key, topNumbers) && !isOneOf (key, topSwitches) && !isOneOf (key, topOtherKeys))
            return key;
    }
    return {};
}

template <size_t n, typename Valid>
const char* firstRefused (const juce::DynamicObject& object, const char* const (&keys)[n], Valid valid)
{
    // Missing keys pass, so a kit may leave out any of these settings. When several values are
    // bad, the order of `keys` decides which is named, not the order in the file.
    for (const char* key : keys)
        if (const auto* v = find (object, key); v != nullptr && !valid (*v))
            return key;
    return nullptr;
}

// `lane` counts from 0 and is shown from 1.
juce::String stepProblem (const juce::var& element, int lane)
{
    const auto* step = objectOf (element);
    const auto where = "lane " + juce::String (lane + 1);
    if (step == nullptr)
        return "a step of " + where + " is no step";
    // "i" wins over "index": when both are present, a bad "i" is refused even if "index" would do.
    const auto* index = find (*step, "i");
    if (index == nullptr)
        index = find (*step, "index");
    // The file counts steps from 0 and the message from 1, so a stored 63 is step 64 and a stored
    // 64 is refused.
    if (index == nullptr || !isWholeIn (*index, 0, stepCount - 1))
        return "a step of " + where + " has no step number from 1 to 64";
    if (const char* key = firstRefused (*step, stepNumbers, isNumber))
        return "a step of " + where + " has a value \"" + key + "\" that is no number";
    // Both spellings are checked when present, and a step with neither passes.
    for (const char* key : {"a", "active"})
        if (const auto* v = find (*step, key); v != nullptr && !isSwitch (*v))
            return "a step of " + where + " is neither on nor off";
    return {};
}

// `entry` is the position in the file's list and names the lane in messages until its own number
// is known. An accepted number is added to `seen` for the entries that follow.
juce::String laneProblem (const juce::var& element, int entry, std::set<int>& seen)
{
    const auto* lane = objectOf (element);
    if (lane == nullptr)
        return "lane entry " + juce::String (entry + 1) + " is no lane";
    const auto* index = find (*lane, "index");
    if (index == nullptr || !isWholeIn (*index, 0, laneCount - 1))
        return "lane entry " + juce::String (entry + 1) + " has no lane number from 1 to 12";
    const int number = *index;
    // `insert` reports false when the number is already there, so a second entry for a lane is
    // caught in the same step that records the first.
    if (!seen.insert (number).second)
        return "lane " + juce::String (number + 1) + " is in the file twice";
    // An entry such as {"index": 3} alone stops here as "lane 4", since its number says nothing
    // about a drum lane.
    if (!holdsAny (*lane, laneNumbers) && !holdsAny (*lane, laneSwitches) && !holdsAny (*lane, laneOtherKeys))
        return "lane " + juce::String (number + 1) + " holds none of a drum lane's settings";
    if (const char* key = firstRefused (*lane, laneNumbers, isNumber))
        return "lane " + juce::String (number + 1) + " has a value \"" + key + "\" that is no number";
    if (const char* key = firstRefused (*lane, laneSwitches, isSwitch))
        return "lane " + juce::String (number + 1) + " has a switch \"" + key + "\" that is neither on nor off";
    // Steps are optional, and an empty list passes.
    if (const auto* steps = find (*lane, "steps"))
    {
        if (!steps->isArray())
            return "lane " + juce::String (number + 1) + " has no list of steps";
        for (const auto& step : *steps->getArray())
            if (auto problem = stepProblem (step, number); problem.isNotEmpty())
                return problem;
    }
    return {};
}
} // namespace

juce::String kitProblem (const juce::var& kit, const juce::String& format)
{
    const auto* object = objectOf (kit);
    if (object == nullptr)
        return "the file holds no kit";

    // Remembers that the file calls itself a kit, which later lets an empty lane list through.
    bool namesFormat = false;
    if (const auto* v = find (*object, "format"))
    {
        // Tested before the foreign keys, so a file of another format is reported by its format
        // name. The name is cut to 40 characters to keep the message short.
        if (v->toString() != format)
            return "the file is a \"" + v->toString().substring (0, 40) + "\" file, not a drum kit";
        namesFormat = true;
    }

    if (const auto key = foreignTopKey (*object); key.isNotEmpty())
        return "the file holds \"" + key.substring (0, 40) + "\", which no drum kit has";

    const auto* lanes = find (*object, "lanes");
    if (lanes == nullptr || !lanes->isArray())
        return "the file holds no drum lanes";
    const auto& list = *lanes->getArray();
    // With the format named, an empty list is a kit without lanes; without it, nothing shows that
    // the file is a kit.
    if (list.isEmpty() && !namesFormat)
        return "the file holds no drum lanes";
    // Lane numbers run from 0 to 11 without repeats, so a longer list could not pass anyway; this
    // gives it a clearer message.
    if (list.size() > laneCount)
        return "the file holds more than twelve lanes";

    // Only the type is checked, not the range, so a "bpm" of -5 passes here.
    if (const char* key = firstRefused (*object, topNumbers, isNumber))
        return "its value \"" + juce::String (key) + "\" is no number";
    if (const char* key = firstRefused (*object, topSwitches, isSwitch))
        return "its switch \"" + juce::String (key) + "\" is neither on nor off";

    // One set serves the whole list, as repeats can only be seen across entries.
    std::set<int> seen;
    for (int i = 0; i < list.size(); ++i)
        if (auto problem = laneProblem (list.getReference (i), i, seen); problem.isNotEmpty())
            return problem;
    return {};
}
} // namespace deze::drums
