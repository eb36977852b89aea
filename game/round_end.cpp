/*
 * Draws the round-end screen as one locked update, its texts centred by their character count.
 */
#include "game/round_end.h"

#include "gfx/screen.h"

int centredTextX(std::string_view text) {
    // The 59 characters of the prompt give (639 - 472) / 2 = 83.
    return (LAST_FIELD_COLUMN - static_cast<int>(text.size()) * TEXT_CELL_WIDTH) / 2;
}

void drawRoundEnd(std::string_view message, Winner winner) {
    screenLock();
    clearScreen();
    const int x = centredTextX(message);
    const uint32_t colour = winner == Winner::Green ? GREEN_WINNER_COLOUR : BLUE_WINNER_COLOUR;
    // The white copy goes first, so the coloured text covers it except at the left edges.
    drawText(static_cast<float>(x - 1), MESSAGE_Y, message, WHITE);
    drawText(static_cast<float>(x), MESSAGE_Y, message, colour);
    drawText(static_cast<float>(centredTextX(ROUND_END_PROMPT)), PROMPT_Y, ROUND_END_PROMPT, WHITE);
    screenUnlock(-1, -1);
    // A tap that no read of the round saw stays with the round.
    dropUnreadPresses();
}
