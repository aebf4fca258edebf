// The audition player's values as a musician reads them (dB, semitones), and waveforms
// drawn from the plug-in's peaks ("getNativeWaveformPeaks").
(function () {
  "use strict";

  function db(gain) {
    if (!(gain > 0.00001)) return "-\u221e dB";
    var v = 20 * Math.log10(gain);
    return (v > 0.05 ? "+" : "") + v.toFixed(1) + " dB";
  }
  function semitones(v) {
    var text = Number.isInteger(v) ? String(v) : Number(v).toFixed(2);
    return (v > 0 ? "+" : "") + text + " st";
  }
  function seconds(v) { return v > 0 ? Number(v).toFixed(1) + " s" : ""; }

  // Draws `peaks` (0..1 each) into `canvas` as mirrored bars; no peaks draws a flat line.
  function drawWave(canvas, peaks, color) {
    var g = canvas.getContext("2d");
    var w = canvas.width, h = canvas.height;
    g.clearRect(0, 0, w, h);
    g.fillStyle = color || "#5b7fd6";
    if (!peaks || !peaks.length) {
      g.fillRect(0, h / 2, w, 1);
      return;
    }
    var max = 0;
    for (var i = 0; i < peaks.length; ++i) max = Math.max(max, Math.abs(peaks[i]));
    var scale = max > 0 ? 1 / max : 1;
    for (var x = 0; x < w; ++x) {
      var p = Math.abs(peaks[Math.floor((x * peaks.length) / w)] || 0) * scale;
      var bar = Math.max(1, p * (h - 2));
      g.fillRect(x, (h - bar) / 2, 1, bar);
    }
  }

  // The fraction 0..1 of `element`'s width at the pointer event `e`.
  function fractionAt(element, e) {
    var box = element.getBoundingClientRect();
    return Math.max(0, Math.min(1, (e.clientX - box.left) / Math.max(1, box.width)));
  }

  // Peaks by sound id, fetched once each; failures are remembered as null so they are not asked again.
  var peakCache = new Map();
  function peaksOf(native, sound, bars) {
    var key = String(sound.id) + "/" + bars;
    if (peakCache.has(key)) return peakCache.get(key);
    var job = native("getNativeWaveformPeaks", { id: String(sound.id), audioUrl: sound.audioUrl || "", targetBars: bars })
      .then(function (reply) { return reply && reply.ok ? { peaks: reply.peaks || [], duration: reply.duration || 0 } : null; });
    peakCache.set(key, job);
    return job;
  }

  window.DezeUnits = {
    db: db, semitones: semitones, seconds: seconds, drawWave: drawWave, fractionAt: fractionAt, peaksOf: peaksOf
  };
})();
