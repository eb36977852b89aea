// Online play: one match between two machines, each player driving his own
// tank, kept the same on both through a Session (net/session.h).
//
// The session knows the game only by its callbacks: the play state is saved
// and loaded as bytes, a tick is advanced by advanceTick, and nothing is
// drawn while it rolls back. A tick here is the frame loop's tick: one frame
// of play or one poll of the round-end screen, where a frame that hits shares
// its tick with the first poll, and the poll that sees SPACE with the next
// round's first frame (game/tick.h). So a match played online, written
// one line per confirmed tick, replays through the local frame loop to the
// same frames.
//
// What is shown is only ever the newest tick, and a round's end only once it
// is certain: while a hit is not yet confirmed the last picture stays; the
// round-end screen comes with the confirmed hit and goes with the confirmed
// SPACE, at the same tick on both sides.
//
// ESC is an input like the others: the tick it is read into ends the match
// on both sides once that tick is confirmed; the player who held it leaves,
// the other is told that he left. Both then have confirmed the same ticks,
// so both recordings are the same.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "game/bullets.h"
#include "game/controls.h"
#include "game/match.h"
#include "game/online_end.h"
#include "game/online_input.h"
#include "game/play_state_bytes.h"
#include "game/tick.h"
#include "net/session.h"

inline constexpr uint16_t DEFAULT_ONLINE_PORT = 41975;
// How long a match waits for a player who dropped before it ends (SessionConfig::dropLimitUs).
inline constexpr int64_t ONLINE_DROP_LIMIT_US = 60'000'000;

// The session of this game's online match: a tick is one frame
// (FRAME_DELAY_MS, game/frame_loop.h); `fixedDelay` as SessionConfig's (-1:
// automatic); a dropped player is waited for ONLINE_DROP_LIMIT_US (a test
// program may set dropLimitUs shorter).
SessionConfig onlineSessionConfig(Role role, const std::string& gameVersion, int fixedDelay = -1,
                                  Clock clock = steadyClockUs);

// What the session's callbacks are made of (game/play_callbacks.h), each in
// its own file of the rules: the input byte (packInput, tickControls,
// tankOfRole, playerOfTank: game/online_input.h), the tick (advanceTick:
// game/tick.h) and the state's bytes (savePlayState, loadPlayState:
// game/play_state_bytes.h).

// What the online loop needs of its program.
struct OnlineIo {
    // The local player's controls of this tick, read once (either key set
    // and any pad steer his tank; which tank's fields they fill does not
    // matter); SPACE and ESC as read.
    std::function<Controls()> read;
    // Before the match starts: whether the player asks to leave (ESC); not
    // set: he cannot.
    std::function<bool()> leaving;
    // During the match, while no tick reads the controls (the other player
    // is gone): whether the player asks to leave (ESC); not set: he cannot.
    std::function<bool()> escapes;
    // Waits at most this many microseconds (at most a tick), keeping the
    // window serviced and coming back early when a datagram arrives
    // (Transport::waitForDatagram); a program whose transport cannot wait
    // sleeps in short slices instead.
    std::function<void(int64_t us)> sleep;
    // A line about the match (connected, the end, the figures; see
    // STATS_WORD): stdout for the game, stderr for the replay tool.
    std::function<void(const std::string& line)> say;
    // Optional: the end's line (OnlineResult::line) with its reason, in
    // place of say.
    std::function<void(EndReason reason, const std::string& line)> sayEnd;
    // Every frame of a confirmed tick, in order, with the tick (from 0).
    std::function<void(Tick tick, const PlayState& state, const std::optional<RoundOutcome>& outcome)> frame;
    // Every confirmed tick with its controls, once, in order; the tick that
    // ends the match has ESC set.
    std::function<void(Tick tick, const Controls& controls)> confirmed;
    // Optional: drawn over each picture of play just before it is shown,
    // with the newest tick and its state. Only the screen changes: nothing
    // that is played, confirmed or recorded.
    std::function<void(Tick tick, const PlayState& shown)> overlay;
    // Optional: the match's session before each sleep, for a program that
    // keeps what it needs to rebuild itself (Session::localInputAt and the
    // rest) or tells the session's state.
    std::function<void(const Session& session)> watch;
    // Optional: once for every tick played here, after it was shown, with
    // the state the screen shows then: the newest tick's, the confirmed
    // round-end's, or the last one shown while a hit awaits confirmation.
    // The sound follows it (game/sound.h).
    std::function<void(const PlayState& shown)> shown;
};

// The lines the programs say for other programs, beside the player's words.
// A host says its bound port before the match: portLine, "port=N". Last of
// all, after the end's words, playOnline says the match's figures: the word
// STATS_WORD, then space-separated key=value pairs (values without spaces):
//   ticks, confirmed   ticks advanced and confirmed
//   delay              the input delay, ticks
//   rtt_ms             the round trip, whole ms
//   rollbacks, deepest rollbacks, and the most ticks one re-advanced
//   stalls             times a due tick waited at the prediction cap
//   late_ms            the most a tick was shown after its deadline, ms with one decimal
//   start_late_ms      the same of the ticks already due at the start
//   packets_sent, bytes_sent, refused   packets sent, their bytes, packets refused
//   moved_back_ms      how far the schedule moved back for the peer, ms with one decimal
//   resumes            times the match went on after the other player was gone
//   newcomers_refused  connections turned away that could not prove they were the other player
//   end                how the match ended here (endReasonName)
inline constexpr const char* STATS_WORD = "stats";
std::string portLine(uint16_t port);

// The texts the screen shows before the match: while the host waits for
// someone to join, and while the two sides connect.
struct OnlineTexts {
    std::string waiting;
    std::string connecting;
};

// How an online match ended.
struct OnlineResult {
    int exitStatus = 0;      // game/online_end.h: 0 a player left, 3 a desync, 1 the rest
    EndReason reason = EndReason::None;  // why, as seen from this side (endReasonName)
    std::string screenText;  // the game's words for it, "" when the local player left
    std::string line;        // the same for stdout, in English
    Tick ticks = 0;          // ticks confirmed and played (the ESC tick not counted)
};

// playOnline: makes a session of `config` over `transport` and plays its
// match on the open screen with `match`'s sprites until it ends; then draws
// the end's text when there is one. `match` is reset for the first round.
OnlineResult playOnline(Match& match, const SessionConfig& config, Transport& transport, const OnlineIo& io,
                        const OnlineTexts& texts);

// From a process that ends now and cannot run its match on (its display went
// away): the session of the playOnline running, if any, says its goodbye at
// once (Session::leaveAtOnce), so that the other player hears that this one
// left. Does nothing when no match runs.
void leaveOnlineMatchAtOnce();

// The screen's words over the last picture while the other player is gone
// (no tick for about a second; the end's: game/online_end.h): that his
// connection is gone, and how many seconds the match still waits for him.
inline constexpr const char* PEER_GONE_TEXT = "Veza s drugim igracem je prekinuta.";
std::string peerGoneWaitText(int64_t seconds);
// The window's title online: whose tank is the local player's.
std::string onlineWindowTitle(Tank local);

// drawMessageScreen: the field cleared, `text` centred in white where the
// round's outcome stands (a text of several lines, apart by '\n', from there
// down), presented.
void drawMessageScreen(const std::string& text);
