/*
 * Writes a frame's state as JSON by appending to one string, with a fixed key order and no spaces.
 * FrameTrace carries the counts between calls, so traceFrame must be called once for each frame,
 * in play order; an extra call would shift the numbers of the lines after it.
 */
#include "game/frame_trace.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "game/shortest_double.h"

namespace {

void appendNumber(std::string& out, double value) {
    appendShortestDouble(out, value);
}

void appendNumber(std::string& out, long long value) {
    // The longest value, -9223372036854775808, takes 20 characters, so the buffer cannot run out.
    // to_chars writes no closing zero, hence the append up to result.ptr.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

void appendTank(std::string& out, const TankState& tank) {
    out += "{\"x\":";
    appendNumber(out, tank.x);
    out += ",\"y\":";
    appendNumber(out, tank.y);
    out += ",\"speed\":";
    appendNumber(out, tank.speed);
    out += ",\"heading\":";
    // The cast picks the overload: a plain int converts equally well to double and long long, and
    // the call would be ambiguous.
    appendNumber(out, static_cast<long long>(tank.heading));
    out += ",\"trackCounter\":";
    appendNumber(out, static_cast<long long>(tank.trackCounter));
    out += '}';
}

void appendBullets(std::string& out, const BulletSlots& slots) {
    out += '[';
    bool first = true;
    for (int i = 0; i <= LAST_BULLET_SLOT; ++i) {
        const BulletSlot& slot = slots[i];
        if (slot.active == 0) continue;
        // The comma depends on what was written, not on i: with only slots 2 and 5 flying, one
        // comma stands between them. No flying slot gives [].
        if (!first) out += ',';
        first = false;
        out += "{\"slot\":";
        appendNumber(out, static_cast<long long>(i));
        out += ",\"x\":";
        appendNumber(out, slot.x);
        out += ",\"y\":";
        appendNumber(out, slot.y);
        out += ",\"heading\":";
        appendNumber(out, static_cast<long long>(slot.heading));
        out += '}';
    }
    out += ']';
}

}  // namespace

std::string traceFrame(FrameTrace& trace, long long tick, const PlayState& state,
                       const std::optional<RoundOutcome>& outcome) {
    // Counted before it is written, so the first frame is 1.
    ++trace.frame;
    std::string line = "{\"line\":";
    appendNumber(line, tick);
    line += ",\"round\":";
    appendNumber(line, trace.round);
    line += ",\"frame\":";
    appendNumber(line, trace.frame);
    line += ",\"green\":";
    appendTank(line, state.green);
    line += ",\"blue\":";
    appendTank(line, state.blue);
    line += ",\"greenBullets\":";
    appendBullets(line, state.greenBullets);
    line += ",\"blueBullets\":";
    appendBullets(line, state.blueBullets);
    line += ",\"outcome\":";
    if (outcome) {
        line += "{\"winner\":";
        appendNumber(line, static_cast<long long>(outcome->winner));
        line += ",\"message\":";
        appendJsonString(line, outcome->message);
        line += '}';
        // Counted after the round was written: the frame with the hit keeps its own round, and the
        // next frame gets the new one.
        ++trace.round;
    } else {
        line += "null";
    }
    line += "}\n";
    return line;
}
