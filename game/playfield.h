// The sprites and the drawing of the field: wall blocks, the bird and the two
// tanks, each tank turned to its heading with its track frames alternating
// while it moves.
#pragma once

#include "game/match.h"

inline constexpr int TANK_PICTURE_SIZE = 48;
inline constexpr int TANK_PICTURE_MARGIN = 8;
inline constexpr int BLOCK_SIZE = 32;
inline constexpr int RIGHT_WALL_X = 607;
inline constexpr int BOTTOM_WALL_Y = 447;

// The seven sprite files, by the names loadSprites reads them under, in the
// order it reads them: the only place they are named (the build and
// scripts/measure_cpu.sh read them from here).
inline constexpr const char* SPRITE_FILES[] = {"tank.bmp",  "tank2.bmp", "tank3.bmp", "tank4.bmp",
                                               "ptica.bmp", "blok.bmp",  "metak.bmp"};
// Which picture each of them holds: its place in SPRITE_FILES.
enum SpriteFile : int { GREEN_TANK_1, GREEN_TANK_2, BLUE_TANK_1, BLUE_TANK_2, BIRD_FILE, BLOCK_FILE, BULLET_FILE };

// loadSprites: loads the seven sprite files from the working directory. Each
// tank frame is put at (8, 8) into a new 48 x 48 image full of MASK_COLOUR;
// the two turned working images are created; bird, block and bullet are kept
// as loaded. A file that cannot be loaded leaves its picture invisible (an
// all-mask tank frame, or a null image that draws nothing); nothing is
// reported.
void loadSprites(Sprites& sprites);

// releaseSprites: destroys the kept images and clears the record.
void releaseSprites(Sprites& sprites);

// turnTankPicture: advances the track counter of a moving tank (0..254, 255
// wraps to 0), then rotateTankPicture.
void turnTankPicture(TankState& tank, Image* const frames[2], Image* turned);

// rotateTankPicture: chooses frames[0] on an even track counter and
// frames[1] on an odd one, and rotates it by the tank's heading into `turned`.
void rotateTankPicture(const TankState& tank, Image* const frames[2], Image* turned);

// drawPlayfield: wall rows and columns (Pset), the bird, then the green and
// the blue tank (Trans), on the screen.
void drawPlayfield(const Match& match);

// drawMovedBullets: the bullet picture at the place of every slot the last
// step moved, green i then blue i for ascending i, expired ones included.
void drawMovedBullets(const PlayState& state, const Image* picture);

// render: one frame's picture of the state in play (game/step.h), on the
// locked screen: clear, both tanks' pictures turned to their headings
// (green, then blue), walls, bird and tanks, then every bullet the last step
// moved.
void render(const Match& match);
