#pragma once

#include "drums/editor/DrumNativeTable.h"

class DezeKitsAudioProcessor;

namespace deze::drums
{
/** The bodies of the sequencer and the lane selectors, each answering at once:
    - "setSequencerPlaying" (play flag): starts the internal sequencer from the top of the
      pattern when it was stopped (a second start leaves the clock alone) or stops it;
      answers the running flag. Without an argument nothing changes.
    - "setChromaticLane", "startMidiLearn", "setInspectedFxLane" (lane): the lane clamped to
      -1..11 (-1: none) is stored and read back as the answer; without an argument the first
      two answer the current lane and "setInspectedFxLane" stores -1.
    - "getLaneWaveform" ({laneIndex} or a bare lane, lane 0 without one): the lane's
      LaneInfo, {"ok": false} for a lane outside 0..11.
    Message thread; "getLaneWaveform" waits for the engine lock. */
void addSequencerNatives (NativeBodies& bodies, DezeKitsAudioProcessor& processor);
} // namespace deze::drums
