// The page's side of gfx/web_audio.cpp: the mixer's 16-bit ticks played as
// AudioBuffers one right after another on an AudioContext made at the first
// tick. Browsers let a context run only after the player's first key or
// click on the page, which then starts it; while it is not running (not yet
// allowed, or resuming after the game paused it) the newest few ticks wait
// and are played as soon as it runs.
mergeInto(LibraryManager.library, {
  $korvastrumAudioWaiting: 4,
  korvastrum_audio_open__deps: ["$korvastrumAudioWaiting"],
  korvastrum_audio_open: function (rate, channels) {
    var Context = globalThis.AudioContext || globalThis.webkitAudioContext;
    if (!Context) return 0;
    var audio = { Context: Context, rate: rate, channels: channels, context: null, next: 0, paused: true,
                  waiting: [] };
    audio.play = function (buffer) {
      var source = audio.context.createBufferSource();
      source.buffer = buffer;
      source.connect(audio.context.destination);
      // A little ahead of now when the queue ran dry, else right after the last.
      var at = Math.max(audio.next, audio.context.currentTime + 0.03);
      source.start(at);
      audio.next = at + buffer.length / audio.rate;
    };
    audio.run = function () {
      if (!audio.context || audio.paused) return;
      audio.context.resume().then(function () {
        if (audio.context.state !== "running") return;
        var waiting = audio.waiting;
        audio.waiting = [];
        waiting.forEach(audio.play);
      }, function () {});
    };
    audio.keep = function (buffer) {
      audio.waiting.push(buffer);
      if (audio.waiting.length > korvastrumAudioWaiting) audio.waiting.shift();
    };
    window.addEventListener("keydown", audio.run, true);
    window.addEventListener("pointerdown", audio.run, true);
    Module.korvastrumAudio = audio;
    return 1;
  },
  korvastrum_audio_queue: function (samples, frames) {
    var audio = Module.korvastrumAudio;
    if (!audio) return;
    if (!audio.context) {
      try {
        audio.context = new audio.Context();
      } catch (error) {
        return;
      }
    }
    var buffer = audio.context.createBuffer(audio.channels, frames, audio.rate);
    var base = samples >> 1;
    for (var c = 0; c < audio.channels; ++c) {
      var data = buffer.getChannelData(c);
      for (var i = 0; i < frames; ++i) data[i] = HEAP16[base + i * audio.channels + c] / 32768;
    }
    if (audio.context.state === "running" && audio.waiting.length === 0) {
      audio.play(buffer);
    } else {
      audio.keep(buffer);
      audio.run();
    }
  },
  korvastrum_audio_queued: function () {
    var audio = Module.korvastrumAudio;
    if (!audio || !audio.context) return 0;
    var ahead = audio.context.state === "running" ? Math.max(0, audio.next - audio.context.currentTime) : 0;
    return Math.floor(ahead * audio.rate) + audio.waiting.reduce(function (n, b) { return n + b.length; }, 0);
  },
  korvastrum_audio_pause: function (paused) {
    var audio = Module.korvastrumAudio;
    if (!audio) return;
    audio.paused = !!paused;
    if (!audio.context) return;
    if (paused) {
      audio.waiting = [];
      audio.context.suspend();
    } else {
      audio.run();
    }
  },
  korvastrum_audio_close: function () {
    var audio = Module.korvastrumAudio;
    if (!audio) return;
    window.removeEventListener("keydown", audio.run, true);
    window.removeEventListener("pointerdown", audio.run, true);
    if (audio.context) audio.context.close();
    Module.korvastrumAudio = null;
  },
  korvastrum_audio_muted: function () {
    return Module.soundMuted === undefined ? -1 : Module.soundMuted ? 1 : 0;
  },
  korvastrum_audio_tell_muted: function (muted) {
    Module.soundMuted = !!muted;
    if (Module.onSoundMuted) Module.onSoundMuted(!!muted);
  },
});
