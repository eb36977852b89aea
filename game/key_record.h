// The keys a game was played with, written as a replay script
// (korvastrum-replay): one line per tick, the scan codes of the controls
// that the tick's reads saw held: each tank's through its own key set (the
// cursor keys and Ctrl for green, D G R F A for blue), SPACE as 57, ESC as 1;
// '#' lines are comments (the command line to replay it with, each round's
// outcome) and not ticks.
//
// A tick is what the frame loop plays between two pauses. Where one tick
// reads the controls more than once (the frame that ends a round and the
// round-end screen's first poll, or the poll that starts a round and that
// round's first frame), its line holds what any of them saw.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "game/bullets.h"
#include "game/controls.h"

class KeyRecord {
public:
    KeyRecord() = default;
    KeyRecord(const KeyRecord&) = delete;
    KeyRecord& operator=(const KeyRecord&) = delete;
    ~KeyRecord();

    // open: creates (or empties) the file. False, with `error` saying why,
    // when it cannot be written.
    bool open(const std::string& path, std::string& error);

    // comment: a '#' line (line breaks in the text become spaces).
    void comment(std::string_view text);
    // roundEnded: the comment of a round's end, "round N: " and its outcome's
    // text, N counting the match's rounds from 1.
    void roundEnded(int64_t round, const RoundOutcome& outcome);
    // read: one read of the controls in the current tick.
    void read(const Controls& controls);
    // tickDone: the current tick's line.
    void tickDone();
    // close: writes a last tick that was read but not ended (the ESC that
    // ended the game) and closes the file. False when anything could not be
    // written.
    bool close();

private:
    std::FILE* file_ = nullptr;
    Controls held_{};
    bool pending_ = false;
    bool failed_ = false;
};
