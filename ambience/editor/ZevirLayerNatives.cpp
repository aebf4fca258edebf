/*
 * Lets the page drive the layers, their effects, the master settings and the scene of the
 * processor. Each native turns loosely typed page arguments into a layer index, an effect unit and
 * a value, then hands them to the processor or to the layer settings helper, which do the actual
 * work. Several natives accept either positional arguments or a single object, and layerForm sorts
 * that out for three of them. Unusable numbers become marker values instead of errors, so the
 * called operations must tolerate them. Scatter firing is the exception that works on a layer
 * directly, under the engine lock.
 */
#include "ambience/editor/ZevirLayerNatives.h"
#include "ambience/editor/ZevirLayerSettings.h"
#include "suite/plugin/RequestValues.h"
#include "suite/plugin/SoundReloadsReply.h"

#include "ambience/engine/ZevirEngineSettings.h"
#include "ambience/plugin/DezeZevirAudioProcessor.h"
#include "ambience/plugin/ZevirParameters.h"

#include <cmath>
#include <limits>

namespace deze::ambience
{
namespace
{
using Args = juce::Array<juce::var>;
using Completion = platform::NativeFunctionCompletion;

// Lies outside 0 to 5, the units fxIdFromVar knows by name, and is what it returns for a value it
// cannot read.
constexpr int noFxUnit = 255;

// A layer index as the page sends it: a number (truncated; one beyond the int range gives -1,
// which every operation ignores) or a text read as an integer.
int integerOf (const juce::var& value)
{
    if (value.isString())
        return varToInt (value);
    // The open bounds sit one beyond the int limits because the cast drops the fraction:
    // 2147483647.5 still fits as 2147483647, while 2147483648 is refused. Writing the test as a
    // negation also catches NaN, for which both comparisons are false. Casting a value outside the
    // range would be undefined behaviour.
    const auto number = static_cast<double> (value);
    if (!(number > static_cast<double> (std::numeric_limits<int>::min()) - 1.0 &&
          number < static_cast<double> (std::numeric_limits<int>::max()) + 1.0))
        return -1;
    return static_cast<int> (number);
}

// A true result guarantees that getDynamicObject is not null, so callers may dereference it
// without a further test.
bool isPageObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr && !value.isArray();
}

// The layer index and the value object of a layer native: positional from `positional`
// arguments on, else one object that carries "layerIndex" (and is the value object itself).
// False when neither form is given.
bool layerForm (const Args& args, int positional, int& layerIndex, juce::var& object)
{
    // The second argument is read below, so positional must be at least 2. With 2, a call (3,
    // {...}) gives layer 3 and that object, and a lone {"layerIndex": 3, ...} takes the object
    // path. Arguments beyond the second are ignored.
    if (args.size() >= positional)
    {
        layerIndex = integerOf (args.getReference (0));
        object = args.getReference (1);
        return true;
    }
    if (args.isEmpty() || !isPageObject (args.getReference (0)))
        return false;
    object = args.getReference (0);
    layerIndex = integerOf (object["layerIndex"]);
    return true;
}

// Fires the layer's scatter engine once with the layer's pitch (plus the last note's distance
// from 60 when the layer follows MIDI pitch) and its scatter pitch and pan ranges. An empty
// layer plays nothing. Message thread; holds engineLock for the firing.
void fireScatter (DezeZevirAudioProcessor& processor, int layerIndex)
{
    // Must come before the layers array is indexed; the -1 that integerOf gives for an unusable
    // number ends here.
    if (layerIndex < 0 || layerIndex >= DezeZevirAudioProcessor::numLayers)
        return;
    auto* tree = &processor.parameterTree;
    // The parameter pointers are looked up before the lock is taken, which keeps the building of
    // id texts out of the time the spin lock is held.
    const auto raw = [tree, layerIndex] (const char* suffix)
    { return tree->getRawParameterValue (layerParameterId (layerIndex, suffix)); };
    auto *pitch = raw ("Pitch"), *fine = raw ("Fine"), *scatterPitch = raw ("ScatterPitch"),
         *scatterPan = raw ("ScatterPan");
    // A parameter the tree does not know yields a null pointer and counts as 0.
    const auto valueOf = [] (std::atomic<float>* v) { return v != nullptr ? (double) v->load() : 0.0; };

    auto& layer = processor.layers[(size_t) layerIndex];
    // Held to the end of the function, so the loaded flag, the sample buffer and the trim points
    // read below belong together. The buffer is dereferenced only once isLoaded has been seen true
    // under this lock.
    const juce::SpinLock::ScopedLockType lock (processor.engineLock);
    if (!layer.isLoaded)
        return;
    // With Pitch 2, Fine 50 and a last note of 67 on a tracking layer, the pitch passed on is 2 +
    // 0.5 + 7 = 9.5; without tracking it is 2.5.
    const double transpose = layer.midiPitchTrack ? processor.activeMidiNote.load() - 60.0 : 0.0;
    layer.triggerScatter (*layer.sampleBuffer, layer.sourceSampleRate, processor.sampleRate, layer.trimStart,
                          layer.trimEnd, valueOf (pitch) + 0.01 * valueOf (fine) + transpose, valueOf (scatterPitch),
                          valueOf (scatterPan), layer.reverse, 0.0, false, false);
}
} // namespace

int fxIdFromVar (const juce::var& value)
{
    // A numeric id is truncated but not limited to the known units, so 9 comes back as 9 and the
    // receiver has to check the range.
    if (value.isInt() || value.isInt64() || value.isDouble())
    {
        // The same range test as in integerOf, but an unusable number gives noFxUnit here and not
        // -1.
        const auto number = static_cast<double> (value);
        if (!(number > static_cast<double> (std::numeric_limits<int>::min()) - 1.0 &&
              number < static_cast<double> (std::numeric_limits<int>::max()) + 1.0))
            return noFxUnit;
        return static_cast<int> (number);
    }

    // The position in this table is the unit number, so reordering the names would send page calls
    // to other units. After trimming and lowering the case, " Vortex " and "3" both give 3. The
    // loop bound below must match the number of names.
    static const char* const names[] = {"resonator", "fracture", "corrode", "vortex", "gravity", "void"};
    const auto text = value.toString().trim().toLowerCase();
    for (int unit = 0; unit < 6; ++unit)
        if (text == names[unit] || text == juce::String (unit))
            return unit;
    return noFxUnit;
}

platform::BridgeOptions withZevirLayerNatives (const platform::BridgeOptions& options,
                                               DezeZevirAudioProcessor& processor)
{
    // Copied into each lambda as a plain pointer, so the processor has to outlive every bridge
    // that uses these options.
    auto* p = &processor;

    return options
        // The layers whose saved sounds a reload could not bring back; {"retry": true} tries again.
        .withNativeFunction (
            "soundReloads", [p] (const Args& args, Completion done)
            { done (soundReloadsReply (args, p->pendingSounds, [p] { return p->retryFailedReloads(); })); })
        .withNativeFunction ("clearLayer",
                             [p] (const Args& args, Completion done)
                             {
                                 if (!args.isEmpty())
                                     p->clearLayer (integerOf (args.getReference (0)));
                                 // True is sent even when no argument came or the index was
                                 // ignored; it does not confirm that a layer was cleared.
                                 done (true);
                             })
        .withNativeFunction ("triggerLayerScatter",
                             [p] (const Args& args, Completion done)
                             {
                                 if (!args.isEmpty())
                                     fireScatter (*p, integerOf (args.getReference (0)));
                                 done (true);
                             })
        .withNativeFunction ("stopAllSounds",
                             [p] (const Args&, Completion done)
                             {
                                 p->stopAllSounds();
                                 done (true);
                             })
        .withNativeFunction ("updateLayerParams",
                             [p] (const Args& args, Completion done)
                             {
                                 int layerIndex = -1;
                                 // The values are applied only when layerForm recognises one of
                                 // its two forms; otherwise nothing changes, yet the reply is
                                 // still true.
                                 if (juce::var values; layerForm (args, 2, layerIndex, values))
                                     p->applyLayerParams (layerIndex, values, false);
                                 done (true);
                             })
        // One setting of the page's layer panel: (layer, key, value) or {layerIndex, key, value};
        // the reply holds the value the layer keeps.
        .withNativeFunction (
            "setLayerSetting",
            [p] (const Args& args, Completion done)
            {
                // The arguments are passed on as they came, without integerOf, so
                // setZevirLayerSetting has to judge the index, key and value itself.
                if (args.size() >= 3)
                    return done (
                        setZevirLayerSetting (*p, args.getReference (0), args.getReference (1), args.getReference (2)));
                // Indexing a var that is not an object gives a void var, so a call without
                // arguments reaches the setter with three void values and needs no branch of its
                // own.
                const auto request = args.isEmpty() ? juce::var() : args.getReference (0);
                done (setZevirLayerSetting (*p, request["layerIndex"], request["key"], request["value"]));
            })
        .withNativeFunction ("setLayerFxParam",
                             [p] (const Args& args, Completion done)
                             {
                                 // One to three arguments fall through to the object form, which
                                 // looks at the first argument alone.
                                 if (args.size() >= 4)
                                     return done (p->setLayerFxParam (
                                         integerOf (args.getReference (0)), fxIdFromVar (args.getReference (1)),
                                         args.getReference (2).toString(), args.getReference (3), false));
                                 if (args.isEmpty() || !isPageObject (args.getReference (0)))
                                     return done (false);
                                 const auto* o = args.getReference (0).getDynamicObject();
                                 // "paramName" wins whenever it is present, even if empty; "param"
                                 // is consulted only when the other property is missing.
                                 const auto name = o->hasProperty ("paramName") ? o->getProperty ("paramName")
                                                                                : o->getProperty ("param");
                                 done (p->setLayerFxParam (integerOf (o->getProperty ("layerIndex")),
                                                           fxIdFromVar (o->getProperty ("fxId")), name.toString(),
                                                           o->getProperty ("value"), false));
                             })
        .withNativeFunction ("setLayerFxOrder",
                             [p] (const Args& args, Completion done)
                             {
                                 int layerIndex = -1;
                                 juce::var values;
                                 if (!layerForm (args, 2, layerIndex, values))
                                     return done (false);
                                 // In the positional form the second argument is the order itself;
                                 // in the object form layerForm returns the whole object, so the
                                 // order has to be taken out of its "fxOrder" property.
                                 done (p->setLayerFxOrder (layerIndex, args.size() >= 2 ? values : values["fxOrder"]));
                             })
        .withNativeFunction ("setLayerFxBulk",
                             [p] (const Args& args, Completion done)
                             {
                                 int layerIndex = -1;
                                 juce::var values;
                                 if (!layerForm (args, 2, layerIndex, values))
                                     return done (false);
                                 // In the object form the values still contain "layerIndex" next
                                 // to the effect settings, because layerForm passes the object on
                                 // whole.
                                 done (p->setLayerFxBulk (layerIndex, values, false));
                             })
        .withNativeFunction ("updateMasterParams",
                             [p] (const Args& args, Completion done)
                             {
                                 if (!args.isEmpty())
                                     p->applyMasterParams (args.getReference (0), false);
                                 done (true);
                             })
        .withNativeFunction ("setCustomOrbitPath",
                             [p] (const Args& args, Completion done)
                             {
                                 if (!args.isEmpty())
                                     p->setCustomOrbitPath (args.getReference (0));
                                 done (true);
                             })
        .withNativeFunction ("setScenePlaying",
                             [p] (const Args& args, Completion done)
                             {
                                 // Without an argument the flag is left alone, which makes the
                                 // call a plain query of the playing state.
                                 if (!args.isEmpty())
                                     p->scenePlaying.exchange ((bool) args.getReference (0));
                                 // The flag is read back after the change, so the page gets the
                                 // state in force at that moment and not an echo of its request.
                                 done (p->scenePlaying.load());
                             })
        .withNativeFunction (
            "analyzeLayerSpectrum", [p] (const Args& args, Completion done)
            { done (p->analyzeLayerSpectrum (args.isEmpty() ? 0 : integerOf (args.getReference (0)))); })
        // The definitions of the engine settings the page shows as lists, the rows the
        // setters clamp by.
        .withNativeFunction ("getEngineSettingsTable",
                             [] (const Args&, Completion done) { done (zevirSettingsTable()); });
}
} // namespace deze::ambience
