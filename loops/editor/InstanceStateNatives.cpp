/*
 * Saves and loads the instance state text by handing the suite's natives the processor's mutex and
 * text, and applies the two values the engine uses directly.
 */
#include "loops/editor/InstanceStateNatives.h"

#include "loops/plugin/DazoVozovaAudioProcessor.h"
#include "suite/editor/InstanceStateNatives.h"
#include "suite/plugin/RequestValues.h"

namespace deze::loops
{
void savePluginInstanceState (DazoVozovaAudioProcessor& processor, const juce::Array<juce::var>& args,
                              const platform::NativeFunctionCompletion& completion)
{
    // The seed and the smart-loop flag act on the engine at once.
    saveInstanceStateText ({processor.instanceStateMutex, processor.instanceStateJson}, args, completion,
                           [&processor] (const juce::DynamicObject& object)
                           {
                               // Keys that are missing change nothing: without this test, a text
                               // lacking "smartLoopEnabled" would read as false and switch the
                               // smart loop off.
                               if (object.hasProperty ("instanceSeed"))
                               {
                                   const int seed = varToInt (object.getProperty ("instanceSeed"));
                                   // A seed of 0 or below leaves the current one in place, so a
                                   // page state with no real seed yet cannot wipe it.
                                   if (seed > 0)
                                       processor.instanceSeed = seed;
                               }
                               if (object.hasProperty ("smartLoopEnabled"))
                                   processor.setSmartLoopEnabled ((bool) object.getProperty ("smartLoopEnabled"));
                           });
}

void loadPluginInstanceState (DazoVozovaAudioProcessor& processor, const juce::Array<juce::var>&,
                              const platform::NativeFunctionCompletion& completion)
{
    loadInstanceStateText ({processor.instanceStateMutex, processor.instanceStateJson}, completion);
}
} // namespace deze::loops
