/*
 * Gathers what the reads of a tick saw and writes it as one line of scan codes. read merges into
 * held_, tickDone writes and clears it, and close first writes a tick still pending. A failed
 * write does not stop play: it is kept in failed_ and returned by close.
 */
#include "game/key_record.h"

#include <cerrno>
#include <cstring>

namespace {

void orInto(TankControls& into, const TankControls& c) {
    for (TankControl control : TANK_CONTROL_LIST) into[control] = into[control] || c[control];
}

void appendTank(std::string& line, const TankControls& c, const TankKeys& keys) {
    for (TankControl control : TANK_CONTROL_LIST) {
        if (!c[control]) continue;
        if (!line.empty()) line += ' ';
        line += std::to_string(keys[control]);
    }
}

}  // namespace

KeyRecord::~KeyRecord() {
    // Closes the file without writing a pending tick; only close does that.
    if (file_ != nullptr) std::fclose(file_);
}

bool KeyRecord::open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

void KeyRecord::comment(std::string_view text) {
    if (file_ == nullptr) return;
    std::string line = "# ";
    // A line break kept here would end the comment, and the rest of the text would stand as a
    // tick.
    for (char c : text) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    if (std::fputs(line.c_str(), file_) < 0) failed_ = true;
}

void KeyRecord::roundEnded(int64_t round, const RoundOutcome& outcome) {
    comment("round " + std::to_string(round) + ": " + std::string(outcome.message));
}

void KeyRecord::read(const Controls& controls) {
    orInto(held_.green, controls.green);
    orInto(held_.blue, controls.blue);
    held_.space |= controls.space;
    held_.escape |= controls.escape;
    pending_ = true;
}

void KeyRecord::tickDone() {
    if (file_ == nullptr) return;
    std::string line;
    appendTank(line, held_.green, GREEN_KEYS);
    appendTank(line, held_.blue, BLUE_KEYS);
    if (held_.space) line += line.empty() ? "57" : " 57";
    if (held_.escape) line += line.empty() ? "1" : " 1";
    // A tick with nothing held still gets its empty line, which keeps lines and ticks in step.
    line += '\n';
    // Flushed line by line: a game that ends without closing (its display
    // lost) keeps all but the tick it ended in.
    if (std::fputs(line.c_str(), file_) < 0 || std::fflush(file_) != 0) failed_ = true;
    held_ = Controls{};
    pending_ = false;
}

bool KeyRecord::close() {
    if (file_ == nullptr) return !failed_;
    if (pending_) tickDone();
    // Closing flushes what is still buffered, so it can fail after every earlier write succeeded.
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    return !failed_;
}
