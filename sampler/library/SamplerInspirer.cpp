/*
 * Turns a request object into a patch description: a category selects a template row, the row
 * selects one column of patch values and a pair of layer override lists, and these fill a synth
 * object that is then varied at random. An unlocked layer also gets a catalog sound, searched with
 * filters that loosen until something turns up. One generator runs through the variation of the
 * patch, of layer A and of layer B and then through both picks, so the order of the draws is part
 * of what a fixed seed reproduces.
 */
#include "sampler/library/SamplerInspirer.h"

#include "sampler/library/SamplerRandomPick.h"
#include "sampler/library/SamplerSoundObject.h"
#include "sampler/library/SamplerSoundSearch.h"
#include "suite/catalog/CatalogAccess.h"
#include "suite/plugin/RequestValues.h"
#include "suite/state/SuiteState.h"

#include <array>
#include <atomic>

namespace deze::sampler
{
// The draw for an open category uses nextInt (8), so the array's length and that number must
// change together. Each id is also the first name of a row in `templates`; an id without a row
// would get the last template.
const char* const inspirerCategories[8] = {"808_sub",     "plucks_bells", "lush_pads",     "keys_lofi",
                                           "synth_leads", "vocal",        "strings_brass", "chords_stabs"};

namespace
{
// Atomic, so concurrent calls get different counts whatever locks they hold. Starting at 1 keeps
// the first product in seededGenerator from being zero.
std::atomic<juce::uint64> inspireCallCounter{1};

// The enumerators are the column index into TemplateValue::values and the row index into
// layerOverrides, so their order must match both tables. valueSetCount sizes those arrays and has
// to stay last.
enum ValueSet
{
    set808,
    setPlucks,
    setPads,
    setKeys,
    setVocal,
    setShared,
    valueSetCount
};

// One patch key with its value in each of the six value sets. Doubles hold the integer values too;
// `isInteger` makes generateInspiredPatch store them as int.
struct TemplateValue
{
    const char* key;
    bool isInteger;
    std::array<double, valueSetCount> values; // 808, plucks, pads, keys, vocal, shared
};

// The patch-wide values of each template, written in this order.
const TemplateValue templateValues[] = {
    {"abMix", false, {0.24, 0.42, 0.46, 0.32, 0.38, 0.35}},
    {"voiceMode", true, {2, 0, 0, 0, 0, 2}},
    {"glideTimeMs", false, {95, 0, 25, 0, 40, 65}},
    {"unisonVoices", true, {1, 2, 4, 2, 2, 4}},
    {"unisonDetune", false, {0.08, 0.18, 0.34, 0.14, 0.24, 0.28}},
    {"filterMode", true, {0, 0, 0, 1, 0, 0}},
    {"filterCutoffHz", false, {680, 5200, 3400, 3800, 6800, 4800}},
    {"filterResonance", false, {0.24, 0.22, 0.26, 0.16, 0.2, 0.32}},
    {"filterDrive", false, {0.4, 0.12, 0.14, 0.18, 0.1, 0.25}},
    {"filterEnvAmt", false, {0.3, 0.55, 0.28, 0.22, 0.2, 0.45}},
    {"ampAttackMs", false, {1.5, 1, 320, 3.5, 45, 4}},
    {"ampDecayMs", false, {1600, 920, 1800, 1450, 1200, 900}},
    {"ampSustain", false, {0.72, 0.2, 0.88, 0.55, 0.8, 0.78}},
    {"ampReleaseMs", false, {240, 580, 1350, 620, 880, 360}},
    {"layerAPitchMode", true, {0, 0, 1, 0, 1, 0}},
    {"layerBPitchMode", true, {0, 0, 1, 0, 1, 0}},
    {"layerALoopMode", true, {0, 0, 1, 1, 1, 1}},
    {"layerBLoopMode", true, {0, 0, 2, 0, 1, 0}},
    {"lfoShape", true, {0, 1, 0, 0, 0, 0}},
    {"lfoRateHz", false, {1.2, 3.4, 0.42, 1.8, 0.85, 4.8}},
    {"lfoDepth", false, {0.06, 0.12, 0.28, 0.1, 0.18, 0.14}},
    {"lfoTarget", true, {0, 3, 2, 1, 0, 0}},
    {"analogDrift", false, {0.08, 0.12, 0.24, 0.34, 0.16, 0.2}},
    {"masterDrive", false, {0.32, 0.08, 0.1, 0.2, 0.08, 0.22}},
    {"masterCrush", false, {0, 0, 0, 0.14, 0, 0}},
    {"masterTone", false, {-0.18, 0.16, 0.08, -0.22, 0.2, 0.12}},
    {"stereoWidth", false, {0.85, 1.25, 1.45, 1.1, 1.38, 1.22}},
    {"chorusMix", false, {0.05, 0.22, 0.35, 0.28, 0.26, 0.25}},
    {"delayMix", false, {0, 0.26, 0.22, 0.16, 0.24, 0.28}},
    {"reverbMix", false, {0.04, 0.3, 0.48, 0.26, 0.42, 0.28}},
    {"reverbMode", true, {3, 5, 1, 2, 4, 0}},
};

// One key that a layer sets for itself. A varied key missing from the layer's list takes the patch
// value as its base.
struct Override
{
    const char* key;
    double value;
};
using Overrides = std::vector<Override>;

// The layer overrides of each value set (A, then B); "filterMode" is an integer.
const std::array<std::pair<Overrides, Overrides>, valueSetCount> layerOverrides{{
    {{{"filterMode", 0}, {"filterCutoffHz", 520}, {"filterResonance", 0.24}, {"filterDrive", 0.42}},
     {{"filterMode", 2},
      {"filterCutoffHz", 2400},
      {"filterResonance", 0.3},
      {"ampDecayMs", 360},
      {"ampSustain", 0.12}}},
    {{{"filterCutoffHz", 6200}, {"ampDecayMs", 760}},
     {{"filterCutoffHz", 3600}, {"ampAttackMs", 8}, {"ampDecayMs", 1250}, {"ampSustain", 0.35}}},
    {{{"filterMode", 0}, {"filterCutoffHz", 2800}, {"ampAttackMs", 260}},
     {{"filterMode", 1}, {"filterCutoffHz", 5800}, {"ampAttackMs", 480}, {"ampReleaseMs", 1600}}},
    {{{"filterMode", 1}, {"filterCutoffHz", 3400}},
     {{"filterMode", 0}, {"filterCutoffHz", 5200}, {"ampDecayMs", 680}, {"ampSustain", 0.22}}},
    {{{"filterMode", 1}, {"filterCutoffHz", 7600}},
     {{"filterMode", 0}, {"filterCutoffHz", 2900}, {"ampAttackMs", 180}}},
    {{{"filterMode", 0}, {"filterCutoffHz", 5200}},
     {{"filterMode", 2}, {"filterCutoffHz", 3800}, {"ampDecayMs", 420}, {"ampSustain", 0.18}}},
}};

// Links a category to its title, the catalog categories its two layers are searched in, and its
// value set. Rows may share a set: strings, chords and leads use setShared and differ in title and
// layer categories.
struct Template
{
    // Two accepted spellings, the id and a readable name; a row with a single spelling repeats it.
    std::array<const char*, 2> names;
    const char* title;
    const char* layerA;
    const char* layerB;
    ValueSet values;
};

// Tested in this order; the last row takes every other category.
const Template templates[] = {
    {{"808_sub", "808 & sub"}, "Obsidian Glide 808", "808_sub", "synth_leads", set808},
    {{"plucks_bells", "plucks & bells"}, "Crystal Mallet Pluck", "plucks_bells", "keys_lofi", setPlucks},
    {{"lush_pads", "lush pads"}, "Celestial Horizon Pad", "lush_pads", "vocal", setPads},
    {{"keys_lofi", "keys & lo-fi"}, "Velvet Tape Keys", "keys_lofi", "plucks_bells", setKeys},
    {{"vocal", "vocal instruments"}, "Ethereal Vox Choir", "vocal", "lush_pads", setVocal},
    {{"strings_brass", "strings/brass"}, "Cinematic Strings Blend", "strings_brass", "lush_pads", setShared},
    {{"chords_stabs", "chords"}, "Velvet Chord Stab", "chords_stabs", "plucks_bells", setShared},
    {{"synth_leads", "synth_leads"}, "Analog Horizon Lead", "synth_leads", "plucks_bells", setShared},
};

const Template& templateFor (const juce::String& category)
{
    // The first match wins, without regard to letter case: "Lush Pads" matches the second name of
    // the third row. The reference points into the static table, so it stays valid after the call.
    for (const auto& t : templates)
        if (category.equalsIgnoreCase (t.names[0]) || category.equalsIgnoreCase (t.names[1]))
            return t;
    // An unknown category such as "drums" ends here and gets "Analog Horizon Lead", so callers
    // need no not-found case. New rows therefore go above the last one.
    return templates[std::size (templates) - 1];
}

double randomBetween (juce::Random& r, double a, double b)
{
    // Takes one draw. nextDouble is at least 0 and below 1, so the result starts at `a` and stays
    // short of `b`, rounding aside.
    return a + (b - a) * r.nextDouble();
}

double clampTo (double v, double lo, double hi)
{
    return v < lo ? lo : std::min (v, hi);
}

// Varies by a factor, so the spread grows with the base. An lfoRateHz of 1.2 with factors 0.55 to
// 1.85 lands between 0.66 and 2.22, inside its limits of 0.12 and 12.
double randomScaled (juce::Random& r, double base, double lo, double hi, double min, double max)
{
    return clampTo (base * randomBetween (r, lo, hi), min, max);
}

// Varies by an offset of up to `spread` either way, so a base of 0 can move too. An lfoDepth of
// 0.06 with spread 0.14 ranges from -0.08 to 0.20, and results under the minimum of 0.04 become
// 0.04.
double randomNudged (juce::Random& r, double base, double spread, double min, double max)
{
    return clampTo (base + (2.0 * r.nextDouble() - 1.0) * spread, min, max);
}

// The fallback stands in for an absent key or a request that is no object. A key that is present
// but blank gives an empty text, which the caller has to handle.
juce::String trimmedText (const juce::DynamicObject* request, const char* key, const juce::String& fallback)
{
    return request != nullptr && request->hasProperty (key) ? request->getProperty (key).toString().trim() : fallback;
}

bool flag (const juce::DynamicObject* request, const char* key)
{
    return request != nullptr && request->hasProperty (key) && static_cast<bool> (request->getProperty (key));
}

juce::Random seededGenerator (std::optional<juce::int64> seed)
{
    // Tests for presence, not for a non-zero value: 0 is a seed like any other number.
    if (seed.has_value())
        return juce::Random (*seed);
    const auto count = inspireCallCounter.fetch_add (1);
    const auto ticks = static_cast<juce::uint64> (juce::Time::getHighResolutionTicks());
    const auto system = static_cast<juce::uint64> (juce::Random::getSystemRandom().nextInt64());
    // The arithmetic is unsigned, so the product may wrap without undefined behaviour. The
    // multiplier is odd, so different counts give different products.
    return juce::Random (static_cast<juce::int64> (ticks ^ (count * 0x9E3779B97F4A7C15ull) ^ system));
}

// Steps 1..22 of the patch-wide variation, in order; `b` is the synth object's value at
// that moment.
void varySynth (juce::DynamicObject& synth, juce::Random& r, const juce::String& category)
{
    // Reads the live object, so a statement that varies a key in place must read the old value
    // first, as the calls below do in their arguments.
    const auto b = [&synth] (const char* key) { return static_cast<double> (synth.getProperty (key)); };
    const double arpChance =
        category.equalsIgnoreCase ("lush_pads") || category.equalsIgnoreCase ("vocal") ? 0.35 : 0.65;
    // On with a chance of 35 % for pads and vocals and 65 % otherwise. The template has no arp
    // keys, so an exact preset carries none.
    synth.setProperty ("arpEnabled", arpChance > r.nextFloat());
    synth.setProperty ("arpMode", r.nextInt (5));
    // nextInt (n) gives 0 to n - 1; the + 1 here and on the division below makes the ranges 1 to 3
    // and 1 to 6.
    synth.setProperty ("arpOctaves", r.nextInt (3) + 1);
    synth.setProperty ("arpDivision", r.nextInt (6) + 1);
    synth.setProperty ("arpSwing", randomBetween (r, 0.0, 0.28));
    synth.setProperty ("arpGate", randomBetween (r, 0.42, 0.85));
    // Shape and target are drawn afresh from 0 to 3, which discards the template's values; those
    // survive in an exact preset.
    synth.setProperty ("lfoShape", r.nextInt (4));
    synth.setProperty ("lfoTarget", r.nextInt (4));
    synth.setProperty ("lfoRateHz", randomScaled (r, b ("lfoRateHz"), 0.55, 1.85, 0.12, 12.0));
    synth.setProperty ("lfoDepth", randomNudged (r, b ("lfoDepth"), 0.14, 0.04, 0.58));
    synth.setProperty ("analogDrift", randomNudged (r, b ("analogDrift"), 0.12, 0.03, 0.55));
    synth.setProperty ("masterDrive", randomNudged (r, b ("masterDrive"), 0.14, 0.0, 0.55));
    // A second draw is taken when the first is under 0.28, so the number of draws used depends on
    // the seed. Otherwise the value is 0, even for the keys set, whose template value is 0.14.
    synth.setProperty ("masterCrush", r.nextFloat() < 0.28f ? randomBetween (r, 0.04, 0.26) : 0.0);
    synth.setProperty ("masterTone", randomNudged (r, b ("masterTone"), 0.22, -0.55, 0.55));
    synth.setProperty ("stereoWidth", randomNudged (r, b ("stereoWidth"), 0.22, 0.75, 1.65));
    synth.setProperty ("chorusMix", randomNudged (r, b ("chorusMix"), 0.14, 0.02, 0.6));
    synth.setProperty ("delayMix", randomNudged (r, b ("delayMix"), 0.14, 0.0, 0.48));
    // delayDivision, delayFeedback and reverbShimmer have no template value: they appear in a
    // varied patch and are absent from an exact preset.
    synth.setProperty ("delayDivision", r.nextInt (4));
    synth.setProperty ("delayFeedback", randomBetween (r, 0.2, 0.56));
    synth.setProperty ("reverbMix", randomNudged (r, b ("reverbMix"), 0.16, 0.04, 0.68));
    synth.setProperty ("reverbMode", r.nextInt (6));
    synth.setProperty ("reverbShimmer", randomBetween (r, 0.08, 0.52));
}

// The filter and envelope bases of the patch, read before any variation.
struct LayerBases
{
    // `envAmt` is the one base used without looking for a layer override; the other seven can be
    // replaced per layer.
    double cutoff, resonance, drive, envAmt, attack, decay, sustain, release;
};

// Rewrites one layer object with its 16 varied keys, each around the layer's own override
// when it has one, else around the patch value.
void varyLayerSynth (juce::DynamicObject& layer, const juce::DynamicObject& synth, const LayerBases& patch,
                     juce::Random& r)
{
    const auto base = [&layer] (const char* key, double fallback)
    { return layer.hasProperty (key) ? static_cast<double> (layer.getProperty (key)) : fallback; };
    const int modeBase = layer.hasProperty ("filterMode") ? varToInt (layer.getProperty ("filterMode"))
                                                          : varToInt (synth.getProperty ("filterMode"));
    // The bases are copied out before the first setProperty below, which overwrites the same keys.
    // Attack, decay and release are used again for the filter envelope, which is derived from the
    // unvaried values.
    const double cutoff = base ("filterCutoffHz", patch.cutoff);
    const double resonance = base ("filterResonance", patch.resonance);
    const double drive = base ("filterDrive", patch.drive);
    const double attack = base ("ampAttackMs", patch.attack);
    const double decay = base ("ampDecayMs", patch.decay);
    const double sustain = base ("ampSustain", patch.sustain);
    const double release = base ("ampReleaseMs", patch.release);

    // Keeps the base mode in 72 % of cases, else draws 0 to 2, which can hit the same mode again.
    // The mode therefore stays in about 0.72 + 0.28 / 3 = 81 % of cases.
    layer.setProperty ("filterMode", r.nextFloat() < 0.72f ? modeBase : r.nextInt (3));
    // For layer A of the 808 set the base is its override of 520, not the patch's 680, giving
    // 322.4 to 806 Hz.
    layer.setProperty ("filterCutoffHz", randomScaled (r, cutoff, 0.62, 1.55, 220, 16500));
    layer.setProperty ("filterResonance", randomNudged (r, resonance, 0.14, 0.05, 0.68));
    layer.setProperty ("filterDrive", randomNudged (r, drive, 0.14, 0.02, 0.62));
    layer.setProperty ("filterEnvAmt", randomNudged (r, patch.envAmt, 0.24, -0.45, 0.72));
    layer.setProperty ("filterKeyTrack", randomBetween (r, 0.15, 0.75));
    // The floor matters for short attacks: the plucks base of 1 ms times 0.55 would be 0.55 ms and
    // becomes 0.8 ms.
    layer.setProperty ("ampAttackMs", randomScaled (r, attack, 0.55, 1.75, 0.8, 1800));
    layer.setProperty ("ampDecayMs", randomScaled (r, decay, 0.65, 1.45, 90, 4200));
    layer.setProperty ("ampSustain", randomNudged (r, sustain, 0.18, 0.08, 0.98));
    layer.setProperty ("ampReleaseMs", randomScaled (r, release, 0.65, 1.5, 60, 3200));
    layer.setProperty ("velToVol", randomBetween (r, 0.45, 0.9));
    // Starts from 80 % of the amp attack, but from at least 2 ms. The 808 attack of 1.5 ms gives
    // 1.2, raised to 2, so the result lies between 1.1 and 3.6 ms.
    layer.setProperty ("filterAttackMs",
                       juce::jlimit (1.0, 1500.0, randomBetween (r, 0.55, 1.8) * std::max (attack * 0.8, 2.0)));
    // Three quarters of the amp decay, then scaled: layer B of the 808 set has 360 ms, giving 270
    // and a range of 162 to 405 ms.
    layer.setProperty ("filterDecayMs", juce::jlimit (80.0, 2800.0, randomBetween (r, 0.6, 1.5) * decay * 0.75));
    layer.setProperty ("filterSustain", randomBetween (r, 0.1, 0.65));
    layer.setProperty ("filterReleaseMs", juce::jlimit (60.0, 2400.0, randomBetween (r, 0.65, 1.45) * release * 0.85));
    layer.setProperty ("velToFilter", randomBetween (r, 0.15, 0.65));
}

// Makes a fresh object per call, so varying a layer leaves the static table untouched. The
// returned var keeps the reference-counted object alive.
juce::var layerObject (const Overrides& overrides)
{
    auto* object = new juce::DynamicObject();
    for (const auto& o : overrides)
    {
        if (juce::String (o.key) == "filterMode")
            object->setProperty (o.key, static_cast<int> (o.value));
        else
            object->setProperty (o.key, o.value);
    }
    return juce::var (object);
}

// One layer's pick, its filters widened step by step until a sound turns up.
juce::var pickWithRelaxation (SuiteState& state, const juce::String& category, const juce::String& genre,
                              const juce::String& mood, const juce::String& key, RandomPickMemory& memory,
                              const SoundObjectContext& context, juce::Random& r)
{
    const auto isAll = [] (const juce::String& s) { return s.toLowerCase() == "all"; };
    // At most five attempts: as asked, then without the key, the mood, the genre and at last the
    // category. A step whose filter is already "all" is skipped, since it would repeat the search
    // before it.
    auto result = pickRandomTonalSound (state, category, genre, mood, key, memory, context, r);
    if (result.isVoid() && !isAll (key))
        result = pickRandomTonalSound (state, category, genre, mood, "all", memory, context, r);
    if (result.isVoid() && !isAll (mood))
        result = pickRandomTonalSound (state, category, genre, "all", "all", memory, context, r);
    if (result.isVoid() && !isAll (genre))
        result = pickRandomTonalSound (state, category, "all", "all", "all", memory, context, r);
    // Giving up the category comes last because the layer may then get a sound of another
    // instrument. A void result after this means that even the widest search found nothing.
    if (result.isVoid())
        result = pickRandomTonalSound (state, "all", "all", "all", "all", memory, context, r);
    return result;
}
} // namespace

InspirerTemplateNames inspirerTemplateNames (const juce::String& category)
{
    const auto& t = templateFor (category);
    return {t.title, t.layerA, t.layerB};
}

juce::var generateInspiredPatch (SuiteState& state, const juce::var& requestValue, std::optional<juce::int64> seed)
{
    // Read before the catalog lock is taken, so the settings lock and the catalog lock are not
    // held together.
    const auto context = SoundObjectContext::of (state);
    // The picks read the warm-up's table: a first call after an open waits for it, off the lock.
    const auto lock = lockCatalogAfterWarmup (state);
    if (!samplerCatalogReady (state))
        return makeObject ({{"success", false}, {"error", "Catalog database not ready"}});

    const auto* request = requestValue.getDynamicObject();
    auto category = trimmedText (request, "category", "lush_pads").toLowerCase();
    // An absent key has already become "lush_pads"; a blank text reaches this draw. It uses the
    // system generator, so a repeatable result needs a named category as well as a seed.
    if (category.isEmpty() || category == "all" || category == "any")
        category = inspirerCategories[juce::Random::getSystemRandom().nextInt (8)];
    const auto style = trimmedText (request, "style", {});
    // A style that is not blank takes precedence over "genre".
    const auto genre = style.isNotEmpty() ? style : trimmedText (request, "genre", "all");
    const auto mood = trimmedText (request, "mood", "all");
    const auto key = trimmedText (request, "key", "all");
    const bool lockA = flag (request, "lockA");
    const bool lockB = flag (request, "lockB");
    const bool exactPreset = flag (request, "exactPreset");

    auto random = seededGenerator (seed);

    // Filled from "excludeIds" before the first pick, then handed to both layers' picks, so they
    // work from one record of used ids.
    RandomPickMemory memory;
    if (request != nullptr)
        if (const auto* excluded = request->getProperty ("excludeIds").getArray())
            for (const auto& id : *excluded)
                memory.usedIds.insert (varToInt (id));

    const auto& chosen = templateFor (category);
    auto* synth = new juce::DynamicObject();
    // Takes ownership of the new object; the raw `synth` pointer is valid as long as this var
    // holds it.
    juce::var synthValue (synth);
    synth->setProperty ("patchTitle", chosen.title);
    for (const auto& value : templateValues)
    {
        const auto v = value.values[static_cast<size_t> (chosen.values)];
        if (value.isInteger)
            synth->setProperty (value.key, static_cast<int> (v));
        else
            synth->setProperty (value.key, v);
    }
    const auto& overrides = layerOverrides[static_cast<size_t> (chosen.values)];
    auto layerA = layerObject (overrides.first);
    auto layerB = layerObject (overrides.second);

    // Skipping the variation also skips its draws, so with the same seed an exact preset starts
    // its picks from an earlier generator state than a varied one.
    if (!exactPreset)
    {
        const auto b = [synth] (const char* k) { return static_cast<double> (synth->getProperty (k)); };
        const LayerBases bases{b ("filterCutoffHz"), b ("filterResonance"), b ("filterDrive"), b ("filterEnvAmt"),
                               b ("ampAttackMs"),    b ("ampDecayMs"),      b ("ampSustain"),  b ("ampReleaseMs")};
        // The patch comes first, then layer A, then layer B; swapping them would change what a
        // seed yields. varySynth leaves the filter and amp keys alone, so the layers still find
        // the template's filterMode.
        varySynth (*synth, random, category);
        varyLayerSynth (*layerA.getDynamicObject(), *synth, bases, random);
        varyLayerSynth (*layerB.getDynamicObject(), *synth, bases, random);
    }
    synth->setProperty ("layerASynth", layerA);
    synth->setProperty ("layerBSynth", layerB);

    juce::var soundA, soundB;
    // A locked layer makes no pick, leaves its var void and advances neither the generator nor the
    // memory for the other layer.
    if (!lockA)
        soundA = pickWithRelaxation (state, chosen.layerA, genre, mood, key, memory, context, random);
    if (!lockB)
        soundB = pickWithRelaxation (state, chosen.layerB, genre, mood, key, memory, context, random);

    // Success means that a patch was built: it is reported even when both layers are null.
    return makeObject ({{"success", true},
                        {"category", category},
                        {"lockA", lockA},
                        {"lockB", lockB},
                        {"layerA", soundA},
                        {"layerB", soundB},
                        {"synth", synthValue}});
}
} // namespace deze::sampler
