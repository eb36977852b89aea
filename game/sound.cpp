#include "game/sound.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "game/bullets.h"
#include "game/tank.h"

namespace {

// Voices are worked in blocks of this many samples (2 ms): every delay,
// attack and length is a whole number of blocks, and the envelope, the pan's
// levels and the pitch are worked out once per block.
constexpr int BLOCK = 16;
static_assert(SOUND_FRAMES_PER_TICK % BLOCK == 0);
constexpr int BLOCKS_PER_TICK = SOUND_FRAMES_PER_TICK / BLOCK;
constexpr int32_t blocksOfMs(int32_t ms) {
    return ms * SOUND_RATE / 1000 / BLOCK;
}
// A shot taken back fades out over this many samples (6 ms).
constexpr int32_t CUT_SAMPLES = blocksOfMs(6) * BLOCK;
// Waves are 12-bit (-2048..2047) and levels 15-bit (0..32767); a mixed
// sample is the sum of wave * level over the voices, shifted down by
// MIX_SHIFT: a voice at full level swings about +-16384.
constexpr int WAVE_BITS = 12;
constexpr int MIX_SHIFT = 12;
// The engines: pitch and level by the speed in tenths of a pixel per frame
// (0..30), the level gliding at most ENGINE_GLIDE per block.
constexpr int ENGINE_SPEED_STEPS = 30;
constexpr uint32_t ENGINE_BASE_HZ = 48;
constexpr uint32_t ENGINE_HZ_PER_STEP = 4;
constexpr int32_t ENGINE_LEVEL_MIN = 1300;
constexpr int32_t ENGINE_LEVEL_MAX = 4500;
constexpr int32_t ENGINE_GLIDE = 150;
// Pans stay within this distance of the middle (128): nothing is wholly on
// one side.
constexpr int32_t PAN_REACH = 96;
// Voice owners: 1 + the slot for a green shot, 1 + 13 + the slot for a blue one.
constexpr uint8_t BLUE_OWNERS = BULLET_SLOT_COUNT;

uint32_t stepOfHz(uint32_t hz) {
    return static_cast<uint32_t>((uint64_t{hz} << 32) / SOUND_RATE);
}

// One voice of a sound: the wave, its pitch (a noise wave's: how often it
// draws a new value) from fromHz to toHz, when it starts after the sound's
// start, how long it rises and lasts in all (ms), and its peak level.
struct Recipe {
    SoundWave wave;
    uint32_t fromHz, toHz;
    int32_t delayMs, attackMs, lengthMs;
    int32_t peak;
};

// A shot: a quick falling square.
constexpr Recipe SHOT[] = {{Square, 1100, 380, 0, 2, 70, 5200}};
// A bullet leaving the field: a soft low blip.
constexpr Recipe LEFT_FIELD[] = {{Triangle, 260, 140, 0, 4, 60, 5000}};
// A tank hit: a noise burst and a falling thump.
constexpr Recipe TANK_HIT[] = {{Noise, 3000, 700, 0, 2, 360, 16000}, {Square, 120, 40, 0, 2, 200, 8400}};
// The bird hit: a squawk and a puff.
constexpr Recipe BIRD_HIT[] = {{Square, 1800, 900, 0, 2, 120, 6000}, {Noise, 4000, 2000, 0, 2, 100, 6400}};
// The round-end screen's sting, after the hit: three falling notes.
constexpr Recipe STING[] = {{Triangle, 784, 784, 250, 4, 110, 10000},
                            {Triangle, 659, 659, 360, 4, 110, 10000},
                            {Triangle, 523, 523, 470, 4, 300, 10000}};

uint16_t panOf(double x, double left, double right) {
    const double clamped = std::clamp(x, left, right);
    const int32_t across = static_cast<int32_t>((clamped - left) * (2 * PAN_REACH) / (right - left));
    return static_cast<uint16_t>(128 - PAN_REACH + across);
}

uint16_t tankPan(const TankState& tank) {
    return panOf(tank.x, TANK_MIN_X, TANK_MAX_X);
}

uint16_t bulletPan(const BulletSlot& slot) {
    return panOf(slot.x, BULLET_LOW_BOUND, BULLET_RIGHT_BOUND);
}

// A free voice, else the one that has sounded longest (never one still
// waiting to start).
SoundVoice& freeVoice(SoundState& sound) {
    SoundVoice* oldest = &sound.voices[0];
    for (SoundVoice& voice : sound.voices) {
        if (voice.wave == Silent) return voice;
        if (voice.delay == 0 && (oldest->delay > 0 || voice.age > oldest->age)) oldest = &voice;
    }
    return *oldest;
}

bool isBlueOwner(uint8_t owner) {
    return owner > BLUE_OWNERS;
}

// The voice a shot of `owner`'s tank sounds on: the one its tank's last
// shot still sounds on, else a free one.
SoundVoice& shotVoice(SoundState& sound, uint8_t owner) {
    for (SoundVoice& voice : sound.voices)
        if (voice.wave != Silent && voice.owner != 0 && isBlueOwner(voice.owner) == isBlueOwner(owner)) return voice;
    return freeVoice(sound);
}

template <size_t N>
void start(SoundState& sound, const Recipe (&recipe)[N], uint16_t pan, uint8_t owner = 0) {
    for (const Recipe& r : recipe) {
        SoundVoice& voice = owner != 0 ? shotVoice(sound, owner) : freeVoice(sound);
        voice = SoundVoice{};
        voice.wave = r.wave;
        voice.stepFrom = stepOfHz(r.fromHz);
        voice.stepTo = stepOfHz(r.toHz);
        voice.noise = 0x9E3779B9u ^ (++sound.started * 0x85EBCA6Bu);
        if (voice.noise == 0) voice.noise = 1;
        voice.delay = blocksOfMs(r.delayMs) * BLOCK;
        voice.attack = blocksOfMs(r.attackMs) * BLOCK;
        voice.length = blocksOfMs(r.lengthMs) * BLOCK;
        voice.peak = r.peak;
        voice.pan = pan;
        voice.owner = owner;
    }
}

int32_t envelope(const SoundVoice& v, int32_t age) {
    if (v.cutAge >= 0) {
        const int32_t rest = CUT_SAMPLES - (age - v.cutAge);
        return rest <= 0 ? 0 : static_cast<int32_t>(int64_t{v.cutLevel} * rest / CUT_SAMPLES);
    }
    if (age >= v.length) return 0;
    if (age < v.attack) return static_cast<int32_t>(int64_t{v.peak} * age / v.attack);
    const int64_t fall = v.length - v.attack, left = v.length - age;
    return static_cast<int32_t>(v.peak * left * left / (fall * fall));
}

// The shot in bullet slot `owner` - 1 was taken back: its voices, if they
// still sound, are cut short.
void takeBackShot(SoundState& sound, uint8_t owner) {
    for (SoundVoice& voice : sound.voices) {
        if (voice.wave == Silent || voice.owner != owner || voice.cutAge >= 0) continue;
        voice.cutLevel = envelope(voice, voice.age);
        voice.cutAge = voice.age;
    }
    ++sound.counts.takenBack;
}

// What the change from `before` to `after` in one tank's slots sounds like.
void bulletEvents(SoundState& sound, const BulletSlots& before, const BulletSlots& after, const TankState& tank,
                  bool newRound, uint8_t ownerBase) {
    for (int i = 0; i < BULLET_SLOT_COUNT; ++i) {
        const BulletSlot& was = before[static_cast<size_t>(i)];
        const BulletSlot& now = after[static_cast<size_t>(i)];
        const uint8_t owner = static_cast<uint8_t>(ownerBase + i + 1);
        if (now.active != 0 && (newRound || was.active == 0)) {
            start(sound, SHOT, tankPan(tank), owner);
            ++sound.counts.shots;
        } else if (was.active != 0 && now.active == 0 && !newRound) {
            BulletSlot flown = was;
            flyBullet(flown);
            if (flown == now) {
                start(sound, LEFT_FIELD, bulletPan(was));
                ++sound.counts.left;
            } else {
                takeBackShot(sound, owner);
            }
        }
    }
}

void hitEvents(SoundState& sound, const PlayState& after) {
    const int rule = after.endRule;
    if (rule == 3 || rule == 4) {
        start(sound, TANK_HIT, tankPan(rule == 3 ? after.blue : after.green));
        ++sound.counts.tankHits;
    } else {
        const uint16_t pan = rule == 5 ? tankPan(after.green) : rule == 6 ? tankPan(after.blue) : 128;
        start(sound, BIRD_HIT, pan);
        ++sound.counts.birdHits;
    }
    start(sound, STING, 128);
    ++sound.counts.roundEnds;
}

void setEngine(SoundEngine& engine, const TankState& tank, bool playing) {
    const int32_t steps = std::clamp(static_cast<int32_t>(tank.speed * 10 + 0.5), 0, ENGINE_SPEED_STEPS);
    engine.target = playing && steps > 0
                        ? ENGINE_LEVEL_MIN + (ENGINE_LEVEL_MAX - ENGINE_LEVEL_MIN) * steps / ENGINE_SPEED_STEPS
                        : 0;
    engine.step = stepOfHz(ENGINE_BASE_HZ + ENGINE_HZ_PER_STEP * static_cast<uint32_t>(steps));
    engine.pan = tankPan(tank);
}

int32_t triangleOf(uint32_t phase) {
    return static_cast<int32_t>((phase ^ static_cast<uint32_t>(static_cast<int32_t>(phase) >> 31)) >> (32 - WAVE_BITS)) -
           (1 << (WAVE_BITS - 1));
}

int32_t squareOf(uint32_t phase) {
    return (phase & 0x80000000u) != 0 ? -(1 << (WAVE_BITS - 1)) : (1 << (WAVE_BITS - 1)) - 1;
}

// A tick's mix before it is shifted down and clamped.
struct Mix {
    int32_t left[SOUND_FRAMES_PER_TICK];
    int32_t right[SOUND_FRAMES_PER_TICK];
};

// One block of `wave` at `level` (split by `pan`) into the mix from frame
// `at`, the phase stepping by `step`.
template <typename Wave>
void addBlock(Mix& mix, int at, uint32_t& phase, uint32_t step, int32_t level, uint16_t pan, Wave wave) {
    const int32_t left = (level * (256 - pan)) >> 8, right = (level * pan) >> 8;
    for (int i = at; i < at + BLOCK; ++i) {
        const int32_t w = wave(phase);
        phase += step;
        mix.left[i] += w * left;
        mix.right[i] += w * right;
    }
}

// One block of a voice into the mix from frame `at`.
void voiceBlock(SoundVoice& v, Mix& mix, int at) {
    if (v.delay > 0) {
        v.delay -= BLOCK;
        return;
    }
    const int32_t level = envelope(v, v.age);
    const int64_t slide = int64_t{v.stepTo} - int64_t{v.stepFrom};
    const uint32_t step = static_cast<uint32_t>(int64_t{v.stepFrom} + slide * v.age / v.length);
    if (v.wave == Square) {
        addBlock(mix, at, v.phase, step, level, v.pan, squareOf);
    } else if (v.wave == Triangle) {
        addBlock(mix, at, v.phase, step, level, v.pan, triangleOf);
    } else {
        // Noise: a new value drawn each time the phase wraps, held till the next.
        addBlock(mix, at, v.phase, step, level, v.pan, [&v, step](uint32_t phase) {
            if (phase + step < phase) {
                v.noise ^= v.noise << 13;
                v.noise ^= v.noise >> 17;
                v.noise ^= v.noise << 5;
                v.noiseValue = static_cast<int32_t>(v.noise >> (32 - WAVE_BITS)) - (1 << (WAVE_BITS - 1));
            }
            return v.noiseValue;
        });
    }
    v.age += BLOCK;
    if (v.age >= v.length || (v.cutAge >= 0 && v.age - v.cutAge >= CUT_SAMPLES)) v = SoundVoice{};
}

// One block of an engine: a triangle and half as much square, at three
// quarters of a wave's swing.
void engineBlock(SoundEngine& e, Mix& mix, int at) {
    e.level = e.level < e.target ? std::min(e.target, e.level + ENGINE_GLIDE) : std::max(e.target, e.level - ENGINE_GLIDE);
    if (e.level == 0) {
        e.phase = 0;
        return;
    }
    addBlock(mix, at, e.phase, e.step, e.level, e.pan,
             [](uint32_t phase) { return (triangleOf(phase) >> 1) + (squareOf(phase) >> 2); });
}

}  // namespace

void mixShownTick(SoundState& sound, const PlayState& shown, int16_t* out) {
    const PlayState& before = sound.shown;
    const bool playing = shown.endRule == 0;
    const bool newRound = before.endRule != 0 && playing;
    const bool roundEnded = before.endRule == 0 && !playing;
    if (roundEnded) hitEvents(sound, shown);
    if (playing) {
        bulletEvents(sound, before.greenBullets, shown.greenBullets, shown.green, newRound, 0);
        bulletEvents(sound, before.blueBullets, shown.blueBullets, shown.blue, newRound, BULLET_SLOT_COUNT);
    }
    setEngine(sound.engines[0], shown.green, playing);
    setEngine(sound.engines[1], shown.blue, playing);
    sound.shown = shown;

    if (soundIsSilent(sound)) {
        std::memset(out, 0, sizeof(int16_t) * SOUND_SAMPLES_PER_TICK);
        return;
    }
    Mix mix{};
    for (SoundEngine& engine : sound.engines)
        if (engine.level != 0 || engine.target != 0)
            for (int b = 0; b < BLOCKS_PER_TICK; ++b) engineBlock(engine, mix, b * BLOCK);
    for (SoundVoice& voice : sound.voices)
        for (int b = 0; b < BLOCKS_PER_TICK && voice.wave != Silent; ++b) voiceBlock(voice, mix, b * BLOCK);
    for (int i = 0; i < SOUND_FRAMES_PER_TICK; ++i) {
        out[2 * i] = static_cast<int16_t>(std::clamp(mix.left[i] >> MIX_SHIFT, -32768, 32767));
        out[2 * i + 1] = static_cast<int16_t>(std::clamp(mix.right[i] >> MIX_SHIFT, -32768, 32767));
    }
}

bool soundIsSilent(const SoundState& sound) {
    for (const SoundEngine& engine : sound.engines)
        if (engine.level != 0 || engine.target != 0) return false;
    for (const SoundVoice& voice : sound.voices)
        if (voice.wave != Silent) return false;
    return true;
}
