#pragma once

#include "drums/editor/DrumNativeTable.h"

class DezeKitsAudioProcessor;

namespace deze::drums
{
/** The bodies with which the page plays and edits the kit: "triggerLane", "clearLane",
    "stopAllSounds", "beginParamGesture", "endParamGesture", "updateLaneParams",
    "updateLaneStep", "setStepData", "setStepPLock", "clearLanePLock", "setLaneStepsBulk",
    "setLanePattern", "clearAllSteps" and the three master names ("updateMasterParams",
    "setMasterBusParams", "updateMasterFx", one body), and "getEngineSettingsTable", which
    answers the kit's engine settings (kitSettingsTable) whatever its arguments.

    Each reads its arguments in the forms the page uses (one object, a bare lane, or
    positional values), calls one operation of the processor and answers `true` before it
    returns, also for empty or unusable arguments (then nothing is changed). Lanes, steps and
    parameter indices out of range are ignored by the processor. Message thread; the lane
    trigger, the clear and "stopAllSounds" wait for the engine lock. */
void addLaneNatives (NativeBodies& bodies, DezeKitsAudioProcessor& processor);
} // namespace deze::drums
