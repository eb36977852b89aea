// The round-end screen: the outcome's message in the winner's colour with a
// white copy one pixel to its left, and the prompt. The round loop polls it
// every ROUND_END_POLL_MS for SPACE or ESC (game/frame_loop.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "game/match.h"

inline constexpr int MESSAGE_Y = 235;
inline constexpr int PROMPT_Y = 463;
inline constexpr int TEXT_CELL_WIDTH = 8;
inline constexpr uint32_t WHITE = 0xFFFFFFFFu;
inline constexpr uint32_t GREEN_WINNER_COLOUR = 0xFF00FF00u;
inline constexpr uint32_t BLUE_WINNER_COLOUR = 0xFF0000FFu;
inline constexpr std::string_view ROUND_END_PROMPT =
    "Pritisni SPACE za novu igru ili ESC za izlazak iz programa!";
inline constexpr int ROUND_END_POLL_MS = 30;

// centredTextX: (639 - n * 8) / 2 for a text of n characters, truncating.
int centredTextX(std::string_view text);

// drawRoundEnd: clears the screen (locking it unless the ended frame still
// holds the lock), draws the message and the prompt, presents, and forgets
// the presses no read saw before (dropUnreadPresses).
void drawRoundEnd(std::string_view message, Winner winner);
