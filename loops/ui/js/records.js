// The records the page of "Deze Loops" keeps: one lane as the plug-in restores it (in the
// instance state the host saves with its project, and in loop-stack files), and the whole
// instance state. A lane record holds everything a later load needs to get the sound back:
// its id, title and audio address, and its local WAV file when there is one.
(function () {
  "use strict";

  var DSP_KEYS = ["volume", "pan", "pitch", "hpfHz", "lpfHz", "lowGainDb", "highGainDb", "driveAmt", "punchAmt"];
  var REGION_KEYS = ["loopStartBeats", "loopLengthBeats", "phaseOffsetBeats", "speedMultiplier"];

  function num(v, fallback) {
    return typeof v === "number" && isFinite(v) ? v : fallback;
  }

  function str(v) {
    return v === undefined || v === null ? "" : String(v);
  }

  // `t`: the lane as the last full state push shows it (with the page's own edits over
  // it); `sound`: what the page knows of the lane's sound (its audio address above all).
  function laneRecord(t, sound) {
    sound = sound || {};
    if (!t || !t.isLoaded || !t.soundId) return { id: "" };
    var r = {
      id: str(t.soundId),
      title: str(t.title || sound.title),
      audioUrl: str(sound.audioUrl),
      localWavPath: str(t.localWavPath || sound.localWavPath),
      bpm: num(t.bpm, num(sound.bpm, 0)),
      productId: str(t.productId || sound.productId),
      packTitle: str(t.packTitle || sound.packTitle),
      labelName: str(t.labelName || sound.labelName),
      key: str(t.keySignature || sound.key),
      artwork: str(sound.artwork),
      muted: !!t.isMuted,
      solo: !!t.isSoloed,
      reversePlayback: !!t.reversePlayback,
      outputBusMode: t.outputBusMode === 1 ? 1 : 0,
      locked: !!t.isLocked
    };
    DSP_KEYS.forEach(function (k) { if (typeof t[k] === "number") r[k] = t[k]; });
    REGION_KEYS.forEach(function (k) { if (typeof t[k] === "number") r[k] = t[k]; });
    return r;
  }

  // A sound request ("setNativeTrackSound", "playNativeAudition") from a catalog row or a
  // lane record.
  function soundRequest(s) {
    return {
      id: str(s.id), title: str(s.title), audioUrl: str(s.audioUrl), bpm: num(s.bpm, 0),
      productId: str(s.productId), packTitle: str(s.packTitle), labelName: str(s.labelName),
      key: str(s.key), artwork: str(s.artwork), localWavPath: str(s.localWavPath)
    };
  }

  // The instance state: engine switches, master, four lane records and the page's view.
  function instanceState(state, tracks, soundOf, view) {
    var s = state || {};
    return {
      version: 1,
      instanceSeed: num(s.instanceSeed, 0),
      smartLoopEnabled: !!s.smartLoopEnabled,
      syncEnabled: !!s.syncEnabled,
      bpmSyncEnabled: !!s.bpmSyncEnabled,
      quantizeDivision: num(s.quantizeDivision, 0),
      globalPitchSemitones: num(s.globalPitchSemitones, 0),
      masterGlue: num(s.masterGlue, 0),
      masterDjFilter: num(s.masterDjFilter, 0),
      masterWidth: num(s.masterWidth, 1),
      masterGain: num(s.masterGain, 1),
      masterReverbMix: num(s.masterReverbMix, 0),
      masterReverbMode: num(s.masterReverbMode, 0),
      arrangerTracks: tracks.map(function (t) { return laneRecord(t, soundOf(t && t.soundId)); }),
      view: view
    };
  }

  window.DezeRecords = {
    DSP_KEYS: DSP_KEYS,
    laneRecord: laneRecord,
    soundRequest: soundRequest,
    instanceState: instanceState
  };
})();
