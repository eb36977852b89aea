/*
 * Loads, turns and draws the pictures of the field. Each tank has two track frames that stay as
 * loaded and one working image, which is redrawn from a frame at every turn, so rotation errors do
 * not add up. Drawing the field uses whatever the working images hold, so the tanks must be turned
 * first, as render does.
 */
#include "game/playfield.h"

#include "game/bullets.h"
#include "game/tank.h"
#include "geometry/rotate.h"
#include "gfx/screen.h"
#include "image/load_image.h"

namespace {

Image* loadTankFrame(const char* fileName) {
    Image* picture = loadImage(fileName);
    Image* frame = createImage(TANK_PICTURE_SIZE, TANK_PICTURE_SIZE);
    // A margin of 8 on each side leaves 32 x 32 in the middle of 48 x 48. The diagonal of such a
    // square is about 45, so its corners still fit when it is turned.
    putImage(frame, TANK_PICTURE_MARGIN, TANK_PICTURE_MARGIN, picture, PutMode::Trans);
    destroyImage(picture);
    return frame;
}

void putOnScreen(double x, double y, const Image* picture, PutMode mode) {
    putImage(nullptr, static_cast<float>(x), static_cast<float>(y), picture, mode);
}

}  // namespace

void loadSprites(Sprites& sprites) {
    sprites.greenFrames[0] = loadTankFrame(SPRITE_FILES[GREEN_TANK_1]);
    sprites.greenFrames[1] = loadTankFrame(SPRITE_FILES[GREEN_TANK_2]);
    sprites.blueFrames[0] = loadTankFrame(SPRITE_FILES[BLUE_TANK_1]);
    sprites.blueFrames[1] = loadTankFrame(SPRITE_FILES[BLUE_TANK_2]);
    sprites.greenTurned = createImage(TANK_PICTURE_SIZE, TANK_PICTURE_SIZE);
    sprites.blueTurned = createImage(TANK_PICTURE_SIZE, TANK_PICTURE_SIZE);
    sprites.bird = loadImage(SPRITE_FILES[BIRD_FILE]);
    sprites.block = loadImage(SPRITE_FILES[BLOCK_FILE]);
    sprites.bullet = loadImage(SPRITE_FILES[BULLET_FILE]);
}

void releaseSprites(Sprites& sprites) {
    destroyImage(sprites.greenFrames[0]);
    destroyImage(sprites.greenFrames[1]);
    destroyImage(sprites.blueFrames[0]);
    destroyImage(sprites.blueFrames[1]);
    destroyImage(sprites.bullet);
    destroyImage(sprites.block);
    destroyImage(sprites.bird);
    // The turned working images belong to the match as well; they go last.
    destroyImage(sprites.greenTurned);
    destroyImage(sprites.blueTurned);
    // Drops the pointers just destroyed, so the record no longer refers to freed images.
    sprites = Sprites{};
}

void turnTankPicture(TankState& tank, Image* const frames[2], Image* turned) {
    advanceTrackCounter(tank);
    rotateTankPicture(tank, frames, turned);
}

void rotateTankPicture(const TankState& tank, Image* const frames[2], Image* turned) {
    const Image* frame = (tank.trackCounter % 2 == 0) ? frames[0] : frames[1];
    rotateImage(turned, frame, tank.heading);
}

void drawPlayfield(const Match& match) {
    const Sprites& s = match.sprites;
    // With a last column of 639, i runs 0, 32, ... 608: 20 blocks in each row.
    for (int i = 0; i <= LAST_FIELD_COLUMN; i += BLOCK_SIZE) {
        putOnScreen(i, 0, s.block, PutMode::Pset);
        putOnScreen(i, BOTTOM_WALL_Y, s.block, PutMode::Pset);
    }
    // j runs 32, 64, ... 416, since 448 is past 447. The last block reaches row 447, where the
    // bottom wall starts, and the top corners belong to the row at 0.
    for (int j = BLOCK_SIZE; j <= BOTTOM_WALL_Y; j += BLOCK_SIZE) {
        putOnScreen(0, j, s.block, PutMode::Pset);
        putOnScreen(RIGHT_WALL_X, j, s.block, PutMode::Pset);
    }
    putOnScreen(BIRD_X, BIRD_Y, s.bird, PutMode::Trans);
    putOnScreen(match.green.x, match.green.y, s.greenTurned, PutMode::Trans);
    putOnScreen(match.blue.x, match.blue.y, s.blueTurned, PutMode::Trans);
}

void drawMovedBullets(const PlayState& state, const Image* picture) {
    for (int i = 0; i <= LAST_BULLET_SLOT; ++i) {
        for (const auto& [moved, slot] : {std::pair{state.greenMoved, &state.greenBullets[i]},
                                          std::pair{state.blueMoved, &state.blueBullets[i]}}) {
            // Bit i of the mask stands for slot i: a mask of 5 draws slots 0 and 2. The slot's
            // active flag is not asked, so a bullet that expired in the step is still drawn.
            if ((moved >> i & 1u) == 0) continue;
            putImage(nullptr, static_cast<float>(slot->x), static_cast<float>(slot->y), picture, PutMode::Trans);
        }
    }
}

void render(const Match& match) {
    const Sprites& s = match.sprites;
    clearScreen();
    // Rotates without advancing the track counter, so drawing the same state again gives the same
    // picture.
    rotateTankPicture(match.green, s.greenFrames, s.greenTurned);
    rotateTankPicture(match.blue, s.blueFrames, s.blueTurned);
    drawPlayfield(match);
    drawMovedBullets(match, s.bullet);
}
