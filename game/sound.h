// The match's sound: a pure mixer from the ticks shown to samples.
//
// What sounds follows from the state shown and the one shown before it,
// nothing else: a bullet slot that became active is a shot; one that went
// free by flying its last step is a bullet leaving the field; the round-end
// screen's arrival is a hit (the tank's or the bird's, by the rule that
// ended the round) followed by a sting; and each tank's engine hums by its
// speed while a round is played, silent at rest and on the round-end screen.
// Everything is panned by where it happens across the field.
//
// The arithmetic is integer throughout (the only doubles read are the
// state's, compared or scaled in exactly specified IEEE operations), so the
// same ticks give the same bytes on every platform: the replay tool's WAV,
// natively and under node, and the window's and the page's sound.
//
// Online the ticks shown are the newest (possibly predicted) ones, and a
// rollback may change what the next one holds. The mixer keeps the
// picture's view: a slot that stays active is the same shot, however the
// rollback moved it, so no shot sounds twice; a slot that goes free without
// flying out of the field was taken back, and the shot it started is cut
// short (a 5 ms fade) instead of ringing on.
#pragma once

#include <array>
#include <cstdint>

#include "game/frame_loop.h"
#include "game/match.h"

// 8000 frames a second: the sounds' pitches all lie below 2 kHz, and at
// this rate a tick's mixing stays a small part of the frame's work.
inline constexpr int SOUND_RATE = 8000;                                      // frames per second
inline constexpr int SOUND_CHANNELS = 2;                                     // left, right
inline constexpr int SOUND_FRAMES_PER_TICK = SOUND_RATE / 1000 * FRAME_DELAY_MS;  // 240
inline constexpr int SOUND_SAMPLES_PER_TICK = SOUND_FRAMES_PER_TICK * SOUND_CHANNELS;
inline constexpr int SOUND_VOICE_COUNT = 12;

// One sounding voice: a square, triangle or noise wave whose pitch slides
// from its start to its end step over its length, under an envelope that
// rises over `attack` samples and falls (quadratically) to 0 at `length`.
// Each tank's shots sound on one voice: a new shot restarts it.
struct SoundVoice {
    uint32_t phase = 0;      // one turn of the wave is 2^32
    uint32_t stepFrom = 0;   // phase step per sample at the start
    uint32_t stepTo = 0;     // and at the end
    uint32_t noise = 0;      // the noise wave's xorshift32 state
    int32_t noiseValue = 0;  // the noise wave's value held until its phase wraps
    int32_t delay = 0;       // samples before it starts
    int32_t age = 0;         // samples played
    int32_t length = 0;      // samples in all
    int32_t attack = 0;      // samples of rising
    int32_t peak = 0;        // the envelope's top, of 32767
    int32_t cutAge = -1;     // the age at which it was cut short, -1 when it was not
    int32_t cutLevel = 0;    // its level then
    uint16_t pan = 128;      // 0 all left, 256 all right
    uint8_t wave = 0;        // SoundWave; Silent: the voice is free
    uint8_t owner = 0;       // 1 + the bullet slot (green 0..12, blue 13..25) of a shot, else 0

    friend bool operator==(const SoundVoice&, const SoundVoice&) = default;
};

enum SoundWave : uint8_t { Silent = 0, Square = 1, Triangle = 2, Noise = 3 };

// A tank's engine: a hum whose level glides toward the one its speed asks.
struct SoundEngine {
    uint32_t phase = 0;
    int32_t level = 0;
    int32_t target = 0;
    uint32_t step = 0;
    uint16_t pan = 128;

    friend bool operator==(const SoundEngine&, const SoundEngine&) = default;
};

// What the mixer started, for whoever watches it (tests, the window's hook).
struct SoundCounts {
    uint32_t shots = 0;       // shot voices started
    uint32_t takenBack = 0;   // bullets taken back (their shots cut short where they still sounded)
    uint32_t left = 0;        // bullets heard leaving the field
    uint32_t tankHits = 0;
    uint32_t birdHits = 0;
    uint32_t roundEnds = 0;   // stings

    friend bool operator==(const SoundCounts&, const SoundCounts&) = default;
};

// Everything the mixer keeps from one tick to the next: a plain value that
// can be copied, kept and put back.
struct SoundState {
    std::array<SoundVoice, SOUND_VOICE_COUNT> voices{};
    std::array<SoundEngine, 2> engines{};  // green, blue
    PlayState shown{};                     // the state shown last (at first: no round on, nothing flying)
    uint32_t started = 0;                  // voices started so far: seeds each noise voice
    SoundCounts counts;

    friend bool operator==(const SoundState&, const SoundState&) = default;
};

// mixShownTick: the sound of one tick shown. Starts the voices that the
// change from sound.shown to `shown` calls for (and cuts those it takes
// back), then writes SOUND_SAMPLES_PER_TICK samples into `out` (16-bit,
// interleaved left, right) and keeps `shown` as the state shown last. The
// same state and ticks give the same samples; a round at rest with nothing
// flying and nothing ringing gives only zeros.
void mixShownTick(SoundState& sound, const PlayState& shown, int16_t* out);

// soundIsSilent: whether the next tick would be all zeros unless its state
// starts something: no voice rings and neither engine is heard or called for.
bool soundIsSilent(const SoundState& sound);
