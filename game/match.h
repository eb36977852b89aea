// The match: its play state (both tanks, their bullet slots, the phase) and
// the sprites, and the per-round reset.
//
// Units: positions and speeds are screen pixels (per frame for speeds) in
// double precision; headings are whole degrees counted counter-clockwise from
// straight up the screen (0 up, 90 left, 180 down, 270 right).
#pragma once

#include <array>
#include <cstdint>

#include "game/tank_controls.h"

// The pictures are the screen layer's (gfx/image.h); the rules only carry
// them along.
struct Image;

// The field is the whole 640-pixel-wide screen; its last column is 639.
inline constexpr int LAST_FIELD_COLUMN = 639;

inline constexpr int LAST_BULLET_SLOT = 12;
inline constexpr int BULLET_SLOT_COUNT = LAST_BULLET_SLOT + 1;

// Scan codes (PC set 1) that act for both players.
inline constexpr int ESC_KEY = 1;
inline constexpr int SPACE_KEY = 57;

// Who won a round.
enum class Winner : int {
    Green = 1,
    Blue = 2,
};

struct TankState {
    double x = 0;               // left edge of the 48 x 48 turned picture
    double y = 0;               // top edge of it
    double speed = 0;           // pixels per frame along the heading, never negative in play
    int32_t heading = 0;        // degrees, 0..359 after each frame's steering
    uint8_t trackCounter = 0;   // track animation, 0..254

    friend bool operator==(const TankState&, const TankState&) = default;
};

struct BulletSlot {
    double x = 0;               // left edge of the bullet picture and its 5 x 5 box
    double y = 0;               // top edge
    int32_t heading = 0;        // copied from the tank when fired
    uint8_t active = 0;         // 1 while flying, 0 when free

    friend bool operator==(const BulletSlot&, const BulletSlot&) = default;
};

using BulletSlots = std::array<BulletSlot, BULLET_SLOT_COUNT>;

// Every image the match owns from loadSprites to releaseSprites.
struct Sprites {
    Image* greenFrames[2] = {nullptr, nullptr};  // 48 x 48: the green tank's two files
    Image* blueFrames[2] = {nullptr, nullptr};   // 48 x 48: the blue tank's two files
    Image* greenTurned = nullptr;                // 48 x 48 working images that receive
    Image* blueTurned = nullptr;                 // each frame's turned tank
    Image* bird = nullptr;                       // the bird's file as loaded
    Image* block = nullptr;                      // the wall block's file as loaded
    Image* bullet = nullptr;                     // the bullet's file as loaded
};

// Everything that decides the next step of the game (game/step.h), and what
// drawing it needs besides: a plain value that can be copied, kept and put
// back. The turned pictures and the screen are not part of it; they are made
// again from it every frame.
struct PlayState {
    TankState green;
    TankState blue;
    BulletSlots greenBullets{};
    BulletSlots blueBullets{};
    // The phase: 0 while a round is played; on the round-end screen, the
    // number of the hit rule that ended the round (1..6, game/bullets.h).
    uint8_t endRule = 0;
    // The slots the last step of play moved, bit i for slot i: a bullet that
    // expired in that step is still drawn at its last place.
    uint16_t greenMoved = 0;
    uint16_t blueMoved = 0;

    friend bool operator==(const PlayState&, const PlayState&) = default;
};

struct Match : PlayState {
    Sprites sprites;
};

// The five keys that drive one tank.
struct TankKeys {
    int turnLeft;   // +3 degrees per frame
    int turnRight;  // -3 degrees per frame
    int faster;
    int slower;
    int fire;

    // The key of a control by its name in TankControl.
    constexpr int operator[](TankControl control) const { return controlField(*this, control); }
};

inline constexpr TankKeys GREEN_KEYS{75, 77, 72, 80, 29};  // cursor keys, Ctrl
inline constexpr TankKeys BLUE_KEYS{32, 34, 19, 33, 30};   // D, G, R, F, A

// Starting places of every round.
inline constexpr double GREEN_START_X = 488;
inline constexpr double GREEN_START_Y = 216;
inline constexpr int32_t GREEN_START_HEADING = 90;
inline constexpr double BLUE_START_X = 104;
inline constexpr double BLUE_START_Y = 216;
inline constexpr int32_t BLUE_START_HEADING = 270;

// resetRound: frees every bullet slot, puts both tanks back at their
// starting places, heading and speed 0, and starts play. Track counters and
// the stale fields of free slots carry over.
void resetRound(PlayState& state);
