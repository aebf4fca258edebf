/*
 * Fills the four layers of a soundscape with sounds from the catalog and adds engine settings that
 * suit the mood. The request is parsed into a plain struct, and each layer then gets a ladder of
 * query steps, strict ones first, of which the first to yield a sound wins. One working state runs
 * through all the layers and starts with the excluded ids. The ladder, mood and assembly code
 * touches the catalog only through the row source it is handed; the entry point at the end
 * supplies that source and handles the locking.
 */
#include "ambience/library/ZevirSoundscape.h"

#include "ambience/library/ZevirSoundObject.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/catalog/SoundRowJson.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

namespace deze::ambience
{
namespace
{
// Characters outside this set are removed, not replaced by a space: "rock'n'roll" becomes
// "rocknroll".
const char* const keywordCharacters = "abcdefghijklmnopqrstuvwxyz0123456789 -";

// Anything but an array gives an empty list, and then the layer's ladder has no keyword steps.
juce::StringArray keywordsOf (const juce::var& items)
{
    juce::StringArray keywords;
    if (const auto* list = items.getArray())
        for (const auto& item : *list)
        {
            // Lower-casing has to come before the filter, which knows no capitals: the other way
            // round "Rain" would end as "ain".
            const auto keyword = item.toString().trim().toLowerCase().retainCharacters (keywordCharacters);
            // The length is tested after the filter, so "a!" shrinks to "a" and is dropped. Only
            // accepted keywords count towards the cap; rejected ones use up no place.
            if (keyword.length() >= 2 && keywords.size() < SoundscapeRequest::maxKeywords)
                keywords.add (keyword);
        }
    return keywords;
}

//==============================================================================
// The mood profiles. Engine modes: 0 sample player, 1 granular, 2 scatter; -1 for "C" and
// "D" means "0 for long-form styles, 2 for one-shots", -2 for "C" "1 for long-form, 2 for
// one-shots". A reverb mode of -1 means the profile leaves the reverb alone.
struct MoodProfile
{
    // Either name selects the profile by exact comparison, so both are written in lower case, as
    // the parsed mood is.
    const char* id;
    const char* alias;
    int orbitShape, orbitBars;
    double shimmerMix;
    int reverbMode;
    double tapeAge, stereoWidth;
    int chordPresetA, scaleModeA;
    double resonatorQA, waveDepthA;
    int engineA, engineB, engineC, engineD, barSyncD;
};

constexpr int longOr0 = -1; // 0 long-form, 2 one-shots
constexpr int longOr1 = -2; // 1 long-form, 2 one-shots
// Shares the value -1 with longOr0 without a clash: the reverb column never passes through
// engineMode, and the engine columns are never compared with this constant.
constexpr int noReverb = -1;

// clang-format off
const MoodProfile moodProfiles[] = {
    {"aetherium_horizon",       "aetherium",  2, 16, 0.24, 1,        0.14, 1.48, 1, 2, 4.8, 0.26, 0, 1, 2,       0,       2},
    {"cyberpunk_rain",          "cyberpunk",  1, 8,  0.0,  noReverb, 0.14, 1.35, 1, 2, 4.6, 0.28, 0, 0, longOr0, longOr0, 2},
    {"horror_tension",          "horror",     3, 4,  0.0,  noReverb, 0.28, 1.45, 3, 1, 6.2, 0.36, 1, 0, longOr1, longOr0, 1},
    {"deep_space",              "space",      2, 16, 0.0,  noReverb, 0.06, 1.55, 2, 5, 6.8, 0.32, 1, 1, longOr1, longOr0, 2},
    {"lofi_vinyl",              "lofi",       5, 8,  0.0,  noReverb, 0.58, 1.05, 1, 3, 2.8, 0.18, 0, 0, longOr0, longOr0, 2},
    {"organic_forest",          "forest",     5, 8,  0.0,  3,        0.12, 1.3,  2, 4, 3.2, 0.22, 0, 0, longOr0, longOr0, 2},
    {"arctic_wind_glass",       "arctic",     2, 8,  0.14, 0,        0.06, 1.5,  2, 5, 6.4, 0.3,  1, 0, longOr1, longOr0, 2},
    {"subterranean_cavern",     "cavern",     5, 16, 0.2,  4,        0.22, 1.38, 3, 6, 5.2, 0.26, 0, 0, longOr0, longOr0, 3},
    {"cathedral_shimmer_drone", "cathedral",  1, 16, 0.24, 1,        0.1,  1.52, 1, 6, 5.8, 0.34, 1, 1, longOr0, longOr0, 3},
    {"industrial_foundry",      "industrial", 3, 4,  0.12, 2,        0.44, 1.24, 3, 1, 5.6, 0.28, 0, 0, longOr0, longOr0, 1},
    {"coastal_night_tide",      "coastal",    4, 16, 0.16, 5,        0.16, 1.42, 2, 4, 3.4, 0.2,  0, 0, longOr0, longOr0, 3},
    {"scifi_warp_core",         "warp_core",  1, 4,  0.1,  0,        0.15, 1.48, 2, 7, 6.0, 0.36, 1, 0, longOr1, longOr0, 1},
};
// Kept outside the table so that its empty names are never compared with a mood; an unknown or
// empty mood ends here because nothing else matched.
const MoodProfile otherMoods =
    {"",                        "",           4, 4,  0.0,  1,        0.18, 1.4,  2, 7, 5.4, 0.25, 0, 0, longOr0, longOr0, 1};
// clang-format on

int engineMode (int value, bool longFormMode)
{
    if (value == longOr0)
        return longFormMode ? 0 : 2;
    // For example "horror_tension" holds longOr1 for engine C: granular (1) in long-form mode,
    // scatter (2) for one-shots.
    if (value == longOr1)
        return longFormMode ? 1 : 2;
    return value;
}

juce::var notReadyReply()
{
    return makeObject ({{"success", false}, {"error", "Catalog database not ready"}});
}
} // namespace

// Fields the request lacks keep the struct's defaults. The sound style has three levels: the
// default, then a non-blank style from the settings, then a non-blank one from the request.
SoundscapeRequest readSoundscapeRequest (const juce::var& request, const juce::String& settingsSoundStyle)
{
    SoundscapeRequest r;
    if (const auto style = settingsSoundStyle.trim().toLowerCase(); style.isNotEmpty())
        r.soundStyle = style;

    const auto* object = request.getDynamicObject();
    if (object == nullptr)
        return r;

    // Presence decides here, not content: an empty "mood" replaces the default with an empty
    // string, whereas a blank "soundStyle" is ignored.
    if (object->hasProperty ("mood"))
        r.mood = object->getProperty ("mood").toString().trim().toLowerCase();
    if (object->hasProperty ("genre"))
        r.genre = object->getProperty ("genre").toString().trim();
    if (const auto style = object->getProperty ("soundStyle").toString().trim().toLowerCase(); style.isNotEmpty())
        r.soundStyle = style;

    // Entries past the fourth are ignored, and a shorter array leaves the remaining layers without
    // keywords from the request.
    if (const auto* perLayer = object->getProperty ("layerKeywords").getArray())
        for (int i = 0; i < juce::jmin (4, perLayer->size()); ++i)
            r.keywords[(size_t) i] = keywordsOf (perLayer->getReference (i));

    if (const auto* excluded = object->getProperty ("excludeIds").getArray())
        for (const auto& id : *excluded)
            r.excludeIds.insert (varToInt (id));

    if (const auto* locked = object->getProperty ("lockedLayers").getArray())
        for (int i = 0; i < juce::jmin (4, locked->size()); ++i)
            r.locked[(size_t) i] = static_cast<bool> (locked->getReference (i));

    // An empty role leaves the layer's default in place, so a caller can name a role for layer 2
    // alone by sending empty strings before it.
    if (const auto* roles = object->getProperty ("roles").getArray())
        for (int i = 0; i < juce::jmin (4, roles->size()); ++i)
            if (const auto role = roles->getReference (i).toString(); role.isNotEmpty())
                r.roles[(size_t) i] = role;

    if (object->hasProperty ("targetLayer"))
        r.targetLayer = varToInt (object->getProperty ("targetLayer"));
    // Only a number counts as a seed: the text "42" leaves it unset, and the generator is then
    // seeded at random. A fraction is cut off, 7.9 giving 7.
    if (const auto seed = object->getProperty ("seed"); seed.isInt() || seed.isInt64() || seed.isDouble())
        r.seed = static_cast<juce::int64> (seed);
    return r;
}

// The steps run from the narrowest query to the widest. One-shot styles get four steps and
// long-form styles five, with two more in front when the layer has keywords. The layer must be 0
// to 3, as it indexes the request's arrays unchecked.
std::vector<LayerQueryStep> layerLadder (const SoundscapeRequest& request, int layer)
{
    const auto& role = request.roles[(size_t) layer];
    const auto& keywords = request.keywords[(size_t) layer];
    const auto& style = request.soundStyle;
    const juce::String all ("all");

    juce::String roleArgument, categoryArgument;
    if (request.longFormMode())
    {
        // Long-form styles ignore the layer's role except under "long_mix". There a "drone" layer
        // asks for role "drone" and category "loop", while "drones_pads" asks for loops of all
        // roles.
        roleArgument = style == "long_mix" ? role : all;
        categoryArgument = style == "drones_pads" || (style == "long_mix" && role == "drone") ? "loop" : "";
    }
    else
    {
        roleArgument = role;
        categoryArgument = role == "drone" || role == "nature"  ? "loop"
                           : role == "foley" || role == "riser" ? "one-shot"
                                                                : "";
    }

    std::vector<LayerQueryStep> steps;
    if (!keywords.isEmpty())
    {
        // Keywords take the place of the mood, which stays "all" in both keyword steps. The second
        // step also gives up role, genre and category before the keywords themselves are given up.
        steps.push_back ({roleArgument, all, request.genre, categoryArgument, style, keywords});
        steps.push_back ({all, all, all, "", style, keywords});
    }
    // From here each step drops something more: first genre and category, then the mood, then the
    // role. The sound style is kept throughout.
    steps.push_back ({roleArgument, request.mood, request.genre, categoryArgument, style, {}});
    steps.push_back ({roleArgument, request.mood, all, "", style, {}});
    steps.push_back ({roleArgument, all, all, "", style, {}});
    steps.push_back ({all, all, all, "", style, {}});
    // The last resort for long-form requests, and the one step that can leave the requested style:
    // loops under "long_mix".
    if (request.longFormMode())
        steps.push_back ({all, all, all, "loop", "long_mix", {}});
    return steps;
}

juce::var moodProfileFor (const juce::String& mood, bool longFormMode)
{
    const auto* p = &otherMoods;
    for (const auto& profile : moodProfiles)
        if (mood == profile.id || mood == profile.alias)
            p = &profile;

    // The var returned at the end takes over this reference-counted object, so nothing here
    // deletes it.
    auto* o = new juce::DynamicObject();
    o->setProperty ("orbitShape", p->orbitShape);
    o->setProperty ("orbitBars", p->orbitBars);
    o->setProperty ("shimmerMix", p->shimmerMix);
    // The property is left out rather than sent as -1: "deep_space" yields no "reverbMode" at all,
    // "aetherium_horizon" yields 1.
    if (p->reverbMode != noReverb)
        o->setProperty ("reverbMode", p->reverbMode);
    o->setProperty ("tapeAge", p->tapeAge);
    o->setProperty ("stereoWidth", p->stereoWidth);
    o->setProperty ("chordPresetA", p->chordPresetA);
    o->setProperty ("scaleModeA", p->scaleModeA);
    o->setProperty ("resonatorQA", p->resonatorQA);
    o->setProperty ("waveDepthA", p->waveDepthA);
    o->setProperty ("engineA", engineMode (p->engineA, longFormMode));
    o->setProperty ("engineB", engineMode (p->engineB, longFormMode));
    o->setProperty ("engineC", engineMode (p->engineC, longFormMode));
    o->setProperty ("engineD", engineMode (p->engineD, longFormMode));
    o->setProperty ("barSyncD", p->barSyncD);
    return juce::var (o);
}

// The reply has one entry per layer, in layer order, whatever was found: a marker for a kept
// layer, a sound, or a void value. It reports success even when no layer found a sound.
juce::var buildSoundscape (const SuiteState& state, const SoundscapeRequest& request, const LayerRowSource& rows)
{
    SoundscapeWorkingState working;
    working.usedIds = request.excludeIds;
    const bool longFormMode = request.longFormMode();

    juce::Array<juce::var> layers;
    for (int i = 0; i < 4; ++i)
    {
        // A kept layer runs no query, but its marker still fills the slot, so that position i in
        // the array remains layer i.
        if (request.isLayerKept (i))
        {
            layers.add (makeObject ({{"layerIndex", i}, {"locked", true}}));
            continue;
        }
        juce::var sound;
        for (const auto& step : layerLadder (request, i))
        {
            sound = queryLayerCandidates (state, step, longFormMode, working, rows);
            if (!sound.isVoid())
                break;
        }
        // The pointer refers to the object that `sound` shares, so the properties set through it
        // are part of what is added to the list.
        if (auto* object = sound.getDynamicObject())
        {
            object->setProperty ("layerIndex", i);
            // This is the role the request gave the layer, even when a wider step found the sound
            // under "all".
            object->setProperty ("role", request.roles[(size_t) i]);
            object->setProperty ("locked", false);
            layers.add (sound);
        }
        else
            layers.add (juce::var());
    }

    return makeObject ({{"success", true},
                        {"mood", request.mood},
                        {"soundStyle", request.soundStyle},
                        {"layers", layers},
                        {"moodProfile", moodProfileFor (request.mood, longFormMode)}});
}

// When `plansRun` is given, it receives the plans in the order they were tried.
juce::var generateSoundscapeLayers (SuiteState& state, const juce::var& request,
                                    std::vector<LayerCandidatePlan>* plansRun)
{
    // Read before the catalog: the settings mutex is never taken under catalogMutex.
    const auto settingsStyle = state.getSettingsSnapshot().swapSoundStyle;
    const auto samplesFolder = querySamplesFolder (state);

    // The steps read the connection's ambience table: while the catalog warm-up still builds
    // it, wait for it here, off the catalog lock.
    state.waitForCatalogWarmup (catalogWarmupWaitMs);
    auto lock = lockCatalogForWorker (state);
    if (state.catalogDb == nullptr && state.shouldOpenCatalogLazily())
        state.openCatalogDatabase();
    if (state.catalogDb == nullptr)
        return notReadyReply();

    const auto parsed = readSoundscapeRequest (request, settingsStyle);
    // The same seed starts the same random sequence; a negative one wraps to 64 unsigned bits.
    // Without a seed, two draws of the random device fill the upper and lower halves.
    std::mt19937_64 random (parsed.seed.has_value()
                                ? static_cast<std::uint64_t> (*parsed.seed)
                                : (static_cast<std::uint64_t> (std::random_device{}()) << 32) ^ std::random_device{}());
    const auto context = ZevirRowContext::forQuery (state, samplesFolder);
    auto catalogRows = catalogRowSource (state, context, random);
    // The catalog is held one step at a time: other queries take it between two steps.
    const LayerRowSource rows = [&] (const LayerCandidatePlan& plan) -> std::optional<std::vector<juce::var>>
    {
        // Recorded before the catalog is checked again, so a plan that then finds the catalog
        // closed is listed too.
        if (plansRun != nullptr)
            plansRun->push_back (plan);
        // The explicit unlock is needed: the next line takes the new lock before the assignment
        // lets go of the old one, so the thread would otherwise ask for a mutex it still holds.
        lock.unlock();
        lock = lockCatalogForWorker (state);
        // The catalog may have been closed while the lock was free, so the check made before the
        // first step no longer holds.
        if (state.catalogDb == nullptr)
            return std::nullopt;
        return catalogRows (plan);
    };
    // The row source captures the lock, the random engine and the context's users by reference,
    // which works because the build finishes before these locals go.
    return buildSoundscape (state, parsed, rows);
}
} // namespace deze::ambience
