#include "game/sound.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "game/bullets.h"
#include "game/tank.h"

namespace {

// Voices are worked in blocks of this many samples: every delay, attack and
// length is a whole number of blocks, and the envelope and the pitch are
// worked out at each block's ends and drawn straight between them.
constexpr int BLOCK = 32;
static_assert(SOUND_FRAMES_PER_TICK % BLOCK == 0);
constexpr int BLOCKS_PER_TICK = SOUND_FRAMES_PER_TICK / BLOCK;
// A shot taken back fades out over this many samples.
constexpr int32_t CUT_SAMPLES = 8 * BLOCK;
// The engines: pitch and level by the speed in tenths of a pixel per frame
// (0..30), the level gliding at most ENGINE_GLIDE per block.
constexpr int ENGINE_SPEED_STEPS = 30;
constexpr uint32_t ENGINE_BASE_HZ = 48;
constexpr uint32_t ENGINE_HZ_PER_STEP = 4;
constexpr int32_t ENGINE_LEVEL_MIN = 500;
constexpr int32_t ENGINE_LEVEL_MAX = 1700;
constexpr int32_t ENGINE_GLIDE = 40;
// Pans stay within this distance of the middle (128): nothing is wholly on
// one side.
constexpr int32_t PAN_REACH = 96;

uint32_t stepOfHz(uint32_t hz) {
    return static_cast<uint32_t>((uint64_t{hz} << 32) / SOUND_RATE);
}

// One voice of a sound: the wave, its pitch (a noise wave's: how often it
// draws a new value) from fromHz to toHz, when it starts after the sound's
// start, how long it rises and lasts in all (all in blocks), and its peak.
struct Recipe {
    SoundWave wave;
    uint32_t fromHz, toHz;
    int32_t delayBlocks, attackBlocks, lengthBlocks;
    int32_t peak;
};

// A shot: a quick falling square over a breath of noise.
constexpr Recipe SHOT[] = {{Square, 1100, 380, 0, 2, 105, 2600}, {Noise, 7000, 2500, 0, 1, 60, 1300}};
// A bullet leaving the field: a soft low blip.
constexpr Recipe LEFT_FIELD[] = {{Triangle, 260, 140, 0, 3, 90, 2200}};
// A tank hit: a noise burst and a falling thump.
constexpr Recipe TANK_HIT[] = {{Noise, 3000, 700, 0, 2, 540, 8000}, {Square, 120, 40, 0, 2, 300, 4200}};
// The bird hit: a squawk and a puff.
constexpr Recipe BIRD_HIT[] = {{Square, 1800, 900, 0, 2, 180, 3000}, {Noise, 9000, 4000, 0, 2, 150, 3200}};
// The round-end screen's sting, after the hit: three falling notes.
constexpr Recipe STING[] = {{Triangle, 784, 784, 375, 3, 165, 5000},
                            {Triangle, 659, 659, 540, 3, 165, 5000},
                            {Triangle, 523, 523, 705, 3, 450, 5000}};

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

template <size_t N>
void start(SoundState& sound, const Recipe (&recipe)[N], uint16_t pan, uint8_t owner = 0) {
    for (const Recipe& r : recipe) {
        SoundVoice& voice = freeVoice(sound);
        voice = SoundVoice{};
        voice.wave = r.wave;
        voice.stepFrom = stepOfHz(r.fromHz);
        voice.stepTo = stepOfHz(r.toHz);
        voice.noise = 0x9E3779B9u ^ (++sound.started * 0x85EBCA6Bu);
        if (voice.noise == 0) voice.noise = 1;
        voice.delay = r.delayBlocks * BLOCK;
        voice.attack = r.attackBlocks * BLOCK;
        voice.length = r.lengthBlocks * BLOCK;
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
    const int32_t t = static_cast<int32_t>(phase >> 15);
    return t < 65536 ? t - 32768 : 98303 - t;
}

int32_t squareOf(uint32_t phase) {
    return (phase & 0x80000000u) != 0 ? -32767 : 32767;
}

void addPanned(int32_t* mix, int index, int32_t sample, int32_t pan) {
    mix[2 * index] += (sample * (256 - pan)) >> 8;
    mix[2 * index + 1] += (sample * pan) >> 8;
}

// One block of a voice into `mix` (BLOCK frames, interleaved).
void voiceBlock(SoundVoice& v, int32_t* mix) {
    if (v.delay > 0) {
        v.delay -= BLOCK;
        return;
    }
    const int32_t from = envelope(v, v.age), to = envelope(v, v.age + BLOCK);
    const int64_t slide = int64_t{v.stepTo} - int64_t{v.stepFrom};
    const uint32_t step = static_cast<uint32_t>(int64_t{v.stepFrom} + slide * v.age / v.length);
    for (int i = 0; i < BLOCK; ++i) {
        int32_t wave;
        if (v.wave == Noise) {
            const uint32_t next = v.phase + step;
            if (next < v.phase) {
                v.noise ^= v.noise << 13;
                v.noise ^= v.noise >> 17;
                v.noise ^= v.noise << 5;
                v.noiseValue = static_cast<int32_t>(v.noise >> 16) - 32768;
            }
            v.phase = next;
            wave = v.noiseValue;
        } else {
            wave = v.wave == Square ? squareOf(v.phase) : triangleOf(v.phase);
            v.phase += step;
        }
        const int32_t level = from + (to - from) * i / BLOCK;
        addPanned(mix, i, (wave * level) >> 15, v.pan);
    }
    v.age += BLOCK;
    if (v.age >= v.length || (v.cutAge >= 0 && v.age - v.cutAge >= CUT_SAMPLES)) v = SoundVoice{};
}

// One block of an engine: three parts triangle, one part square.
void engineBlock(SoundEngine& e, int32_t* mix) {
    const int32_t from = e.level;
    const int32_t to = e.level < e.target ? std::min(e.target, e.level + ENGINE_GLIDE)
                                          : std::max(e.target, e.level - ENGINE_GLIDE);
    e.level = to;
    if (from == 0 && to == 0) {
        e.phase = 0;
        return;
    }
    for (int i = 0; i < BLOCK; ++i) {
        const int32_t wave = (triangleOf(e.phase) * 3 + squareOf(e.phase)) >> 2;
        e.phase += e.step;
        const int32_t level = from + (to - from) * i / BLOCK;
        addPanned(mix, i, (wave * level) >> 15, e.pan);
    }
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
    int32_t mix[BLOCK * SOUND_CHANNELS];
    for (int b = 0; b < BLOCKS_PER_TICK; ++b) {
        std::memset(mix, 0, sizeof mix);
        for (SoundEngine& engine : sound.engines) engineBlock(engine, mix);
        for (SoundVoice& voice : sound.voices)
            if (voice.wave != Silent) voiceBlock(voice, mix);
        for (int i = 0; i < BLOCK * SOUND_CHANNELS; ++i)
            out[b * BLOCK * SOUND_CHANNELS + i] = static_cast<int16_t>(std::clamp(mix[i], -32768, 32767));
    }
}

bool soundIsSilent(const SoundState& sound) {
    for (const SoundEngine& engine : sound.engines)
        if (engine.level != 0 || engine.target != 0) return false;
    for (const SoundVoice& voice : sound.voices)
        if (voice.wave != Silent) return false;
    return true;
}
