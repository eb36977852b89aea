#include "game/online.h"

#include <algorithm>
#include <array>

#include "game/frame_loop.h"
#include "game/play_callbacks.h"
#include "game/playfield.h"
#include "game/round_end.h"
#include "gfx/image.h"
#include "gfx/screen.h"

namespace {

// Microseconds as milliseconds with one decimal.
std::string millis(int64_t us) {
    return std::to_string(us / 1000) + "." + std::to_string(us % 1000 / 100);
}

// Ticks past the last confirmed one whose hits are remembered; a gap wider
// than this (it cannot happen within the prediction cap) keeps the picture.
constexpr Tick HIT_RING = 64;
// No tick for this long while the match is on: the screen says that the
// other player's connection is gone, over the last picture, and how long the
// match still waits for him.
constexpr int64_t GONE_SHOWN_US = PEER_GONE_US;
// The band the words stand on, from the top of the field.
constexpr int GONE_BAND_Y = 24, GONE_BAND_HEIGHT = 44;
// After the ESC tick is confirmed, how long to wait for the peer to confirm
// it too; after ESC is read, how long to wait for its tick to be confirmed.
constexpr int64_t LEAVE_WAIT_US = 2'000'000;

TankControls eitherTank(const Controls& c) {
    TankControls either;
    for (TankControl control : TANK_CONTROL_LIST) either[control] = c.green[control] || c.blue[control];
    return either;
}

// One online match: the session's callbacks and what is shown of it.
class OnlineMatch {
public:
    OnlineMatch(Match& match, const SessionConfig& config, Transport& transport, const OnlineIo& io)
        : match_(match),
          io_(io),
          clock_(config.clock),
          localTank_(tankOfRole(config.role)),
          session_(config, callbacks(), transport) {}

    OnlineResult play(const OnlineTexts& texts);
    Session& session() { return session_; }

private:
    GameCallbacks callbacks();
    void confirm(Tick tick, const NetInputs& inputs);
    void show();
    bool unconfirmedHit() const;
    void tickOnce();
    void followLeaving(int64_t now);
    void showGone(int64_t now);
    std::string statsLine(EndReason reason) const;
    OnlineResult result();

    Match& match_;
    const OnlineIo& io_;
    Clock clock_;
    Tank localTank_;
    Session session_;

    PlayState confirmed_{};       // the state after the last confirmed tick
    std::array<bool, HIT_RING> hitIn_{};  // tick t % HIT_RING: a round ended in it
    Tick played_ = 0;             // confirmed ticks played (before the ESC tick)
    std::optional<Tick> escTick_; // the confirmed tick that ends the match
    bool localEscaped_ = false, peerEscaped_ = false;
    bool escapeRead_ = false;
    int64_t escapeReadUs_ = 0, escTickUs_ = 0;
    int64_t lastTickUs_ = 0;
    // The most a tick was shown after its deadline: of the ticks due once
    // the match ran here, and of those already due when it started (the
    // host's schedule starts half a round trip back, with the joiner's).
    int64_t runningSinceUs_ = 0;
    int64_t worstLateUs_ = 0, startLateUs_ = 0;
    bool roundEndShown_ = false, lateShown_ = false;
    PlayState shown_{};           // the state the screen shows
    int64_t goneShownSeconds_ = -1;  // the seconds the words over the picture say; -1: not shown
    int64_t goneSinceUs_ = 0;        // the last tick before them
    struct ImageFree {
        void operator()(Image* image) const { destroyImage(image); }
    };
    std::unique_ptr<Image, ImageFree> goneBand_;
};

GameCallbacks OnlineMatch::callbacks() {
    GameCallbacks g = playStateCallbacks(match_, [this](Tick tick, bool roundEnded) {
        hitIn_[tick % HIT_RING] = roundEnded;
    });
    g.confirmed = [this](Tick tick, const NetInputs& inputs, const std::vector<uint8_t>&) { confirm(tick, inputs); };
    return g;
}

void OnlineMatch::confirm(Tick tick, const NetInputs& inputs) {
    if (escTick_) return;
    const Controls controls = tickControls(inputs);
    if (controls.escape) {
        escTick_ = tick;
        escTickUs_ = clock_();
        const int local = playerOfTank(localTank_);
        localEscaped_ = inputEscapes(inputs[local]);
        peerEscaped_ = inputEscapes(inputs[1 - local]);
        if (io_.confirmed) io_.confirmed(tick, controls);
        return;
    }
    advanceTick(confirmed_, controls, [this, tick](const PlayState& state, const std::optional<RoundOutcome>& outcome) {
        if (io_.frame) io_.frame(tick, state, outcome);
    });
    played_ = tick + 1;
    if (io_.confirmed) io_.confirmed(tick, controls);
}

bool OnlineMatch::unconfirmedHit() const {
    const Tick from = session_.confirmedTicks(), to = session_.currentTick();
    if (to - from > HIT_RING) return true;
    for (Tick t = from; t < to; ++t)
        if (hitIn_[t % HIT_RING]) return true;
    return false;
}

// The newest tick, unless a round's end is in sight: the confirmed one's
// screen, or the last picture while a hit awaits its confirmation.
void OnlineMatch::show() {
    if (escTick_) return;
    if (confirmed_.endRule != 0) {
        if (!roundEndShown_ || lateShown_) {
            const RoundOutcome& outcome = outcomeOfRule(confirmed_.endRule);
            drawRoundEnd(outcome.message, outcome.winner);
            roundEndShown_ = true;
            lateShown_ = false;
        }
        shown_ = confirmed_;
        return;
    }
    roundEndShown_ = false;
    if (unconfirmedHit()) return;
    screenLock();
    render(match_);
    if (io_.overlay) io_.overlay(session_.currentTick(), match_);
    screenUnlock(-1, -1);
    lateShown_ = false;
    shown_ = match_;
}

void OnlineMatch::tickOnce() {
    const Controls read = io_.read();
    if (read.escape && !escapeRead_) {
        escapeRead_ = true;
        escapeReadUs_ = clock_();
    }
    // A tap, once read, is final; ESC stays in every later input.
    const Tick tick = session_.currentTick();
    if (goneShownSeconds_ >= 0) {
        io_.say("resumed: the other player is back after " + millis(clock_() - goneSinceUs_) + " ms, at tick " +
                std::to_string(tick));
        goneShownSeconds_ = -1;
        lateShown_ = true;  // the picture under the words is drawn again
    }
    session_.tick(packInput(eitherTank(read), read.space, escapeRead_));
    show();
    if (io_.shown && !escTick_) io_.shown(shown_);
    lastTickUs_ = clock_();
    const int64_t deadline = session_.deadlineUs(tick);
    int64_t& worst = deadline < runningSinceUs_ ? startLateUs_ : worstLateUs_;
    worst = std::max(worst, lastTickUs_ - deadline);
}

// The words over the last picture, once a second as the seconds left change.
void OnlineMatch::showGone(int64_t now) {
    const int64_t seconds = (session_.endsInUs() + 999'999) / 1'000'000;
    if (seconds == goneShownSeconds_) return;
    if (goneShownSeconds_ < 0) {
        goneSinceUs_ = lastTickUs_;
        io_.say("waiting: nothing from the other player for " + millis(now - lastTickUs_) + " ms");
    }
    goneShownSeconds_ = seconds;
    if (!goneBand_) goneBand_.reset(createImage(SCREEN_WIDTH, GONE_BAND_HEIGHT, 0xFF000000));
    const std::string lines[] = {PEER_GONE_TEXT, peerGoneWaitText(seconds)};
    screenLock();
    putImage(nullptr, 0, GONE_BAND_Y, goneBand_.get(), PutMode::Pset);
    int y = GONE_BAND_Y + 10;
    for (const std::string& line : lines) {
        drawText(static_cast<float>(centredTextX(line)), static_cast<float>(y), line, WHITE);
        y += 16;
    }
    screenUnlock(-1, -1);
}

// Once the ESC tick is confirmed here and the peer confirmed it too, both
// have played and recorded the same ticks: then the session says goodbye.
// An ESC whose tick never gets confirmed (the peer gone) leaves anyway.
void OnlineMatch::followLeaving(int64_t now) {
    if (session_.state() != SessionState::Running && session_.state() != SessionState::Reconnecting) return;
    if (escTick_) {
        if (session_.peerConfirmedTicks() > *escTick_ || now - escTickUs_ > LEAVE_WAIT_US) session_.leave();
    } else if (escapeRead_ && now - escapeReadUs_ > LEAVE_WAIT_US) {
        session_.leave();
    }
}

OnlineResult OnlineMatch::play(const OnlineTexts& texts) {
    resetRound(match_);
    confirmed_ = match_;
    shown_ = match_;
    std::optional<SessionState> shownState;
    while (session_.state() != SessionState::Ended) {
        session_.poll();
        const SessionState state = session_.state();
        const int64_t now = clock_();
        if (state == SessionState::Waiting || state == SessionState::Connecting) {
            if (shownState != state) {
                const std::string& text = state == SessionState::Waiting ? texts.waiting : texts.connecting;
                drawMessageScreen(text);
                shownState = state;
            }
            if (io_.leaving && io_.leaving()) session_.leave();
        } else if (state == SessionState::Running || state == SessionState::Reconnecting) {
            if (shownState != state) {
                // A side rebuilt from what it kept shows where the match stands.
                const bool rebuilt = !shownState && session_.currentTick() > 0;
                shownState = state;
                lastTickUs_ = runningSinceUs_ = now;
                if (rebuilt) show();
                io_.say(std::string("connected: you play the ") + (localTank_ == Tank::Green ? "green" : "blue") +
                        " tank");
            }
            if (session_.tickDue()) {
                tickOnce();
            } else if (!escTick_ && now - lastTickUs_ > GONE_SHOWN_US && session_.endsInUs() > 0) {
                showGone(now);
                if (io_.escapes && io_.escapes()) session_.leave();  // ESC, though no tick reads it
            }
            followLeaving(clock_());
        }
        if (io_.watch) io_.watch(session_);
        io_.sleep(session_.waitUs());
    }
    return result();
}


// The match's figures as one line of key=value pairs (game/online.h).
std::string OnlineMatch::statsLine(EndReason reason) const {
    const SessionStats st = session_.stats();
    const std::pair<const char*, std::string> pairs[] = {
        {"ticks", std::to_string(session_.currentTick())},
        {"confirmed", std::to_string(session_.confirmedTicks())},
        {"delay", std::to_string(session_.inputDelay())},
        {"rtt_ms", std::to_string(session_.roundTripUs() / 1000)},
        {"rollbacks", std::to_string(st.rollbacks)},
        {"deepest", std::to_string(st.deepestRollback)},
        {"stalls", std::to_string(st.stalls)},
        {"late_ms", millis(worstLateUs_)},
        {"start_late_ms", millis(startLateUs_)},
        {"packets_sent", std::to_string(st.packetsSent)},
        {"bytes_sent", std::to_string(st.bytesSent)},
        {"refused", std::to_string(st.packetsRefused)},
        {"moved_back_ms", millis(st.waitedUs)},
        {"resumes", std::to_string(st.resumes)},
        {"newcomers_refused", std::to_string(st.newcomersRefused)},
        {"end", endReasonName(reason)},
    };
    std::string line = STATS_WORD;
    for (const auto& [key, value] : pairs) line += std::string(" ") + key + "=" + value;
    return line;
}

OnlineResult OnlineMatch::result() {
    const SessionEnd& end = session_.end();
    OnlineResult r;
    r.ticks = played_;
    // An ESC tick confirmed: the one who held it left, whatever the session
    // saw of the goodbyes after it.
    SessionEnd seen = end;
    if (escTick_ && end.reason != EndReason::Desync)
        seen.reason = !localEscaped_ && peerEscaped_ ? EndReason::PeerLeft : EndReason::LocalLeft;
    OnlineEndWords words = onlineEndWords(seen);
    r.exitStatus = words.exitStatus;
    r.reason = seen.reason;
    r.screenText = std::move(words.screenText);
    r.line = std::move(words.line);
    if (!r.screenText.empty()) drawMessageScreen(r.screenText);
    if (io_.sayEnd)
        io_.sayEnd(r.reason, r.line);
    else
        io_.say(r.line);
    io_.say(statsLine(r.reason));
    return r;
}

}  // namespace

SessionConfig onlineSessionConfig(Role role, const std::string& gameVersion, int fixedDelay, Clock clock) {
    SessionConfig config;
    config.role = role;
    config.gameVersion = gameVersion;
    config.fixedDelay = fixedDelay;
    config.clock = std::move(clock);
    config.tickUs = int64_t{FRAME_DELAY_MS} * 1000;
    config.dropLimitUs = ONLINE_DROP_LIMIT_US;
    return config;
}

namespace {
// The session of the playOnline running: where leaveOnlineMatchAtOnce's goodbye comes from.
Session* runningSession = nullptr;
}  // namespace

OnlineResult playOnline(Match& match, const SessionConfig& config, Transport& transport, const OnlineIo& io,
                        const OnlineTexts& texts) {
    OnlineMatch online(match, config, transport, io);
    struct Running {
        explicit Running(Session& session) { runningSession = &session; }
        ~Running() { runningSession = nullptr; }
    } running(online.session());
    return online.play(texts);
}

void leaveOnlineMatchAtOnce() {
    if (runningSession != nullptr) runningSession->leaveAtOnce();
}

std::string peerGoneWaitText(int64_t seconds) {
    return "Cekam ga jos " + std::to_string(seconds) + " s (ESC: izlaz).";
}

std::string portLine(uint16_t port) {
    return "port=" + std::to_string(port);
}

std::string onlineWindowTitle(Tank local) {
    return std::string("Korvastrum - DEATHMATCH | na mrezi, tvoj je ") + (local == Tank::Green ? "zeleni" : "plavi") +
           " tenk";
}

void drawMessageScreen(const std::string& text) {
    constexpr int LINE_STEP = 20;
    screenLock();
    clearScreen();
    size_t from = 0;
    for (int y = MESSAGE_Y; from <= text.size(); y += LINE_STEP) {
        const size_t end = std::min(text.find('\n', from), text.size());
        const std::string line = text.substr(from, end - from);
        drawText(static_cast<float>(centredTextX(line)), static_cast<float>(y), line, WHITE);
        from = end + 1;
    }
    screenUnlock(-1, -1);
}
