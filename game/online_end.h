// What the game says when an online match ends, and how the program ends:
// one line for the player's console (in English), the text the screen shows
// (in the game's language) and the exit status, all from one SessionEnd.
#pragma once

#include <string>

#include "net/session.h"

// The exit statuses of an online match.
inline constexpr int ONLINE_EXIT_LEFT = 0;    // a player left (or the match is still on)
inline constexpr int ONLINE_EXIT_FAILED = 1;  // the peer went silent or never answered, the match stopped, versions differ, the host is busy
inline constexpr int ONLINE_EXIT_DESYNC = 3;  // the two games went apart

inline constexpr const char* PEER_LEFT_TEXT = "Drugi igrac je izasao iz igre.";
inline constexpr const char* HOST_BUSY_TEXT = "Domacin vec igra s drugim igracem.";

struct OnlineEndWords {
    int exitStatus = ONLINE_EXIT_LEFT;
    std::string line;        // for stdout (the replay tool: stderr)
    std::string screenText;  // "" when nothing is to be shown: the local player left, or no end yet
};

// linkEndWords: the same for an end that came before the match, from the
// link through a page's room (net/web_transport.h's and
// net/room_transport.h's names: relayUnreachable, relayClosed, roomRefused,
// roomIdle, peerLeftEarly, iceFailed); status ONLINE_EXIT_FAILED, the line
// "the link ended before the match: REASON".
OnlineEndWords linkEndWords(const std::string& reason);

// onlineEndWords: the words and the status for `end`. Silences are given in
// whole seconds, rounded to nearest; a desync names its tick, a version
// mismatch both versions.
OnlineEndWords onlineEndWords(const SessionEnd& end);
