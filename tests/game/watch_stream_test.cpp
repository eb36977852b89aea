// The watch stream: watchers that arrive at the start and in mid-match follow
// the host's records to the host's own trace lines, and every malformed or
// misplaced record is refused by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "game/frame_trace.h"
#include "game/play_state_bytes.h"
#include "game/watch_stream.h"

namespace {

using Record = std::pair<WatchKind, std::vector<uint8_t>>;

// A match's controls: green fires straight at the bird now and then, blue
// steers about, SPACE every so often leaves the round-end screen; ESC last.
std::vector<Controls> matchControls(int ticks) {
    std::vector<Controls> all(ticks);
    uint32_t seed = 12345;
    for (int t = 0; t < ticks; ++t) {
        seed = seed * 1103515245u + 12345u;
        Controls& c = all[t];
        c.green.fire = t % 200 < 30;
        c.blue.turnLeft = (seed >> 16) % 3 == 0;
        c.blue.faster = (seed >> 20) % 2 == 0;
        c.space = t % 200 > 150;
    }
    all.back() = Controls{};
    all.back().escape = true;
    return all;
}

struct Played {
    std::vector<std::string> lines;  // the host's trace lines
    std::vector<size_t> linesBefore; // per tick: lines traced before it
    std::vector<Record> records;     // what the feed sent, in order
    std::vector<size_t> snapshotAt;  // the records that are snapshots
};

// The host's side: the match traced as the page traces it, fed to the
// watchers with snapshots asked for at `asks`.
Played play(const std::vector<Controls>& controls, const std::vector<Tick>& asks) {
    Played p;
    PlayState state{};
    resetRound(state);
    FrameTrace trace;
    WatchFeed feed(state, [&p](WatchKind kind, const std::vector<uint8_t>& bytes) {
        if (kind == WatchKind::Snapshot) p.snapshotAt.push_back(p.records.size());
        p.records.emplace_back(kind, bytes);
    });
    for (Tick t = 0; t < controls.size(); ++t) {
        p.linesBefore.push_back(p.lines.size());
        advanceTick(state, controls[t], [&](const PlayState& after, const std::optional<RoundOutcome>& outcome) {
            std::string line = traceFrame(trace, static_cast<long long>(t) + 1, after, outcome);
            line.pop_back();
            p.lines.push_back(line);
        });
        feed.confirmed(t, controls[t], trace, std::find(asks.begin(), asks.end(), t) != asks.end());
    }
    feed.end("peerLeft");
    return p;
}

// A watcher handed the records from `from` on: its lines.
std::vector<std::string> follow(const std::vector<Record>& records, size_t from, WatchFollower& watcher) {
    std::vector<std::string> lines;
    for (size_t i = from; i < records.size(); ++i) {
        EXPECT_EQ(watcher.take(records[i].first, records[i].second.data(), records[i].second.size()), "") << i;
        while (watcher.step([&](const std::string& line, const std::optional<RoundOutcome>&) { lines.push_back(line); })) {
        }
    }
    return lines;
}

TEST(WatchStream, WatchersFromTheStartAndMidMatchTraceTheHostsLines) {
    const std::vector<Controls> controls = matchControls(900);
    // Watchers at the first tick, at two ticks of one batch (one snapshot
    // for both), and later.
    const Played host = play(controls, {0, 333, 334, 610});
    ASSERT_EQ(host.snapshotAt.size(), 3u);
    int roundEnds = 0;
    for (const std::string& line : host.lines) roundEnds += line.find("\"outcome\":null") == std::string::npos;
    ASSERT_GE(roundEnds, 3);  // the round-end screens are crossed

    // Each snapshot comes with the first batch's end after its watchers came.
    const Tick served[] = {4, 336, 612};
    for (size_t s = 0; s < host.snapshotAt.size(); ++s) {
        const std::vector<uint8_t>& snapshot = host.records[host.snapshotAt[s]].second;
        EXPECT_EQ(snapshot[0] | snapshot[1] << 8, served[s]);
        WatchFollower watcher;
        const std::vector<std::string> lines = follow(host.records, host.snapshotAt[s], watcher);
        const size_t first = host.linesBefore[served[s]];
        EXPECT_EQ(watcher.ticks(), controls.size() - 1) << s;  // all but the ESC tick stepped
        ASSERT_TRUE(watcher.finished());
        EXPECT_EQ(*watcher.end(), "peerLeft");
        EXPECT_EQ(lines, std::vector<std::string>(host.lines.begin() + static_cast<long>(first), host.lines.end())) << s;
    }
    // One snapshot for the watchers of one tick; ticks sent once each.
    size_t ticksSent = 0;
    for (const auto& [kind, bytes] : host.records)
        if (kind == WatchKind::Inputs) ticksSent += (bytes.size() - 6) / 2;
    EXPECT_EQ(ticksSent, controls.size());
}

TEST(WatchStream, MalformedAndMisplacedRecordsAreRefusedByName) {
    const Played host = play(matchControls(40), {5});
    const std::vector<uint8_t> snapshot = host.records[host.snapshotAt[0]].second;  // after 8 ticks
    const std::vector<uint8_t> next = host.records[host.snapshotAt[0] + 1].second;  // the inputs from tick 8
    auto cut = [](std::vector<uint8_t> bytes, size_t drop) { bytes.resize(bytes.size() - drop); return bytes; };
    auto with = [](std::vector<uint8_t> bytes, size_t at, uint8_t value) { bytes[at] = value; return bytes; };
    const struct {
        const char* what;
        WatchKind kind;
        std::vector<uint8_t> bytes;
        const char* refusal;
    } cases[] = {
        {"a short snapshot", WatchKind::Snapshot, cut(snapshot, 1), "badSnapshot"},
        {"a snapshot of round 0", WatchKind::Snapshot, with(with(snapshot, 4, 0), 5, 0), "badSnapshot"},
        // The green tank's x, the first field: a NaN's top byte, then one far off the field.
        {"a tank at no number", WatchKind::Snapshot, with(with(snapshot, 12 + 7, 0x7f), 12 + 6, 0xf8), "badSnapshot"},
        {"a tank off the field", WatchKind::Snapshot, with(snapshot, 12 + 7, 0x41), "badSnapshot"},
        {"a heading of 360", WatchKind::Snapshot, with(with(snapshot, 12 + 24, 0x68), 12 + 25, 0x01), "badSnapshot"},
        {"a hit rule of 7", WatchKind::Snapshot, with(snapshot, snapshot.size() - 5, 7), "badSnapshot"},
        {"no inputs in a record", WatchKind::Inputs, {6, 0, 0, 0, 0, 0}, "badInputs"},
        {"fewer inputs than counted", WatchKind::Inputs, cut(next, 1), "badInputs"},
        {"more than a batch", WatchKind::Inputs, {6, 0, 0, 0, 0x01, 0x04}, "badInputs"},
        {"a gap after the snapshot", WatchKind::Inputs, with(next, 0, 9), "inputsOutOfStep"},
        {"ticks again", WatchKind::Inputs, with(next, 0, 7), "inputsOutOfStep"},
        {"an end without a name", WatchKind::End, {}, "badEnd"},
        {"an end of other characters", WatchKind::End, {'p', '"', 'x'}, "badEnd"},
        {"an end too long", WatchKind::End, std::vector<uint8_t>(33, 'a'), "badEnd"},
    };
    for (const auto& c : cases) {
        WatchFollower watcher;
        ASSERT_EQ(watcher.take(WatchKind::Snapshot, snapshot.data(), snapshot.size()), "");
        EXPECT_EQ(watcher.take(c.kind, c.bytes.data(), c.bytes.size()), c.refusal) << c.what;
    }
    // Before its snapshot a watcher lets inputs go; after it, later snapshots.
    WatchFollower watcher;
    EXPECT_EQ(watcher.take(WatchKind::Inputs, next.data(), next.size()), "");
    EXPECT_FALSE(watcher.started());
    EXPECT_EQ(watcher.take(WatchKind::Snapshot, snapshot.data(), snapshot.size()), "");
    EXPECT_EQ(watcher.ticks(), 8u);
    EXPECT_EQ(watcher.take(WatchKind::Inputs, next.data(), next.size()), "");
    EXPECT_EQ(watcher.take(WatchKind::Snapshot, snapshot.data(), snapshot.size()), "");
    EXPECT_EQ(watcher.ticks(), 8u);
    EXPECT_EQ(watcher.pending(), (next.size() - 6) / 2);
}

}  // namespace
