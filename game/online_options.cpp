/*
 * Reads the command-line options of online play and builds the texts shown and printed before the
 * match. takeOnlineOption looks at the argument at i, gathers what it reads in OnlineOptions over
 * repeated calls, and leaves i on the last argument it used. checkOnlineOptions belongs after the
 * last of these calls, because --delay may come before the option that sets the role. The text
 * functions then read the gathered options. Apart from them, a signal handler keeps the number of
 * a stop signal, which stopSignal and endByStopSignal read.
 */
#include "game/online_options.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>

#include "game/online.h"

namespace {

// A decimal 0..65535 made only of digits.
std::optional<uint16_t> parsePort(const std::string& text) {
    // Five digits at most keep the sum at or below 99999, so it cannot overflow; 70000 passes here
    // and is refused by the UINT16_MAX check. Zero-padded numbers of six digits, such as 000080,
    // are refused too.
    if (text.empty() || text.size() > 5) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > UINT16_MAX) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Lets just one of --host, --join and --room through, and that one once. The earlier option is not
// stored but worked out for the message: Join means --join, Host with a room --room, Host alone
// --host.
bool takeRole(OnlineOptions& options, Role role, const std::string& option, std::string& error) {
    if (options.role) {
        const std::string given = options.role == Role::Join ? "--join" : options.room ? "--room" : "--host";
        error = given == option ? option + " is given twice" : given + " and " + option + " exclude each other";
        return false;
    }
    options.role = role;
    return true;
}

// --join LINK, --room SITE_URL: the page's address read, or why not.
bool takeRoom(const std::string& option, const std::string& value, OnlineOptions& options, std::string& error) {
    RoomLink link;
    // --room names a site and --join one room, so each has its own reader, but both fill the same
    // RoomLink. When the reader refuses, options.room is left as it was.
    const RoomLinkRefusal refusal = option == "--room" ? readSiteUrl(value, link) : readRoomLink(value, link);
    if (refusal != RoomLinkRefusal::Accepted) {
        error = option + ": \"" + value + "\" is not " + (option == "--room" ? "a site's address" : "a room's link") +
                ": " + roomLinkRefusalText(refusal);
        return false;
    }
    options.room = link;
    return true;
}

}  // namespace

OptionTaken takeOnlineOption(int argc, char** argv, int& i, OnlineOptions& options, std::string& error) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    const std::string value = hasValue ? argv[i + 1] : "";
    if (arg == "--host") {
        if (!takeRole(options, Role::Host, arg, error)) return OptionTaken::Bad;
        // The default goes in first: `--host --delay 3` keeps it and leaves i on --host, while
        // `--host 5000` replaces it and moves i to the number.
        options.port = DEFAULT_ONLINE_PORT;
        // Whatever follows that is not an option is meant as the port.
        if (hasValue && !value.empty() && value[0] != '-') {
            const std::optional<uint16_t> port = parsePort(value);
            if (!port) {
                error = "--host: \"" + value + "\" is not a UDP port (a number from 0 to 65535; 0 takes any free port)";
                return OptionTaken::Bad;
            }
            options.port = *port;
            ++i;
        }
        return OptionTaken::Taken;
    }
    if (arg == "--join") {
        // A value that begins with '-' counts as the next option, so `--join --delay 2` is refused
        // instead of taking "--delay" for a host.
        if (!hasValue || value.empty() || value[0] == '-') {
            error = "--join needs HOST, HOST:PORT or a room's link";
            return OptionTaken::Bad;
        }
        if (!takeRole(options, Role::Join, arg, error)) return OptionTaken::Bad;
        if (looksLikeLink(value)) {
            ++i;
            return takeRoom(arg, value, options, error) ? OptionTaken::Taken : OptionTaken::Bad;
        }
        // HOST:PORT has one colon at most, so ::1 stops here, and the split below never meets a
        // second colon.
        if (value[0] == '[' || std::count(value.begin(), value.end(), ':') > 1) {
            error = "--join: \"" + value + "\" is an IPv6 address, and online play goes over IPv4 only: give the "
                    "host's IPv4 address or name";
            return OptionTaken::Bad;
        }
        options.address = value;
        options.port = DEFAULT_ONLINE_PORT;
        if (const size_t colon = value.rfind(':'); colon != std::string::npos) {
            const std::optional<uint16_t> port = parsePort(value.substr(colon + 1));
            // Refuses ":5000", which has no host, and "HOST:", whose empty port parsePort turns
            // away. Port 0 means any free port to --host, but a joiner cannot connect to it.
            if (colon == 0 || !port || *port == 0) {
                error = "--join: \"" + value + "\" is not HOST or HOST:PORT (a port from 1 to 65535)";
                return OptionTaken::Bad;
            }
            options.address = value.substr(0, colon);
            options.port = *port;
        }
        ++i;
        return OptionTaken::Taken;
    }
    if (arg == "--room") {
        if (!hasValue || value.empty() || value[0] == '-') {
            error = "--room needs the address of a site with the game's page (http://HOST[:PORT]/...)";
            return OptionTaken::Bad;
        }
        if (!takeRole(options, Role::Host, arg, error)) return OptionTaken::Bad;
        ++i;
        return takeRoom(arg, value, options, error) ? OptionTaken::Taken : OptionTaken::Bad;
    }
    if (arg == "--delay") {
        // parsePort serves as the reader of a small whole number. It answers nullopt for the empty
        // string of a missing value and for -1, whose '-' is no digit.
        const std::optional<uint16_t> delay = parsePort(value);
        if (!hasValue || !delay || *delay > MAX_INPUT_DELAY) {
            error = "--delay needs a number of ticks from 0 to " + std::to_string(MAX_INPUT_DELAY);
            return OptionTaken::Bad;
        }
        if (options.delayGiven) {
            error = "--delay is given twice";
            return OptionTaken::Bad;
        }
        options.delay = *delay;
        options.delayGiven = true;
        ++i;
        return OptionTaken::Taken;
    }
    // Neither i nor error has been touched, so the caller can still treat the argument as
    // something else.
    return OptionTaken::NotOurs;
}

std::string checkOnlineOptions(const OnlineOptions& options) {
    if (options.delayGiven && !options.role) return "--delay goes with --host, --join or --room";
    return "";
}

namespace {

// "a", "a, b", ... of at most `most` addresses, "..." for the rest.
std::string addressList(const std::vector<std::string>& addresses, size_t most) {
    // With `most` 3, four addresses a, b, c and d give "a, b, c, ...".
    std::string list;
    for (size_t i = 0; i < addresses.size() && i < most; ++i) list += (i == 0 ? "" : ", ") + addresses[i];
    if (addresses.size() > most) list += ", ...";
    return list;
}

// What the joiner types after --join to reach this host at `address`.
std::string joinTarget(const std::string& address, uint16_t port) {
    // The port is left out when it is the one --join takes by itself.
    return port == DEFAULT_ONLINE_PORT ? address : address + ":" + std::to_string(port);
}

// The screen's line of the host's addresses, short enough for the screen.
constexpr size_t ADDRESSES_ON_SCREEN = 3;

}  // namespace

std::string whoseTankText(Tank local) {
    return std::string("Ti si ") + (local == Tank::Green ? "zeleni" : "plavi") + " tenk.";
}

OnlineTexts onlineStartTexts(const OnlineOptions& options, uint16_t boundPort,
                             const std::vector<std::string>& addresses) {
    const std::string mine = "\n" + whoseTankText(tankOfRole(options.role.value_or(Role::Host)));
    if (options.role == Role::Host) {
        // The bound port is shown, not options.port, which may be 0 for any free port.
        std::string waiting = "Cekam protivnika na UDP portu " + std::to_string(boundPort) + "...";
        if (!addresses.empty())
            waiting += std::string(addresses.size() == 1 ? "\nAdresa" : "\nAdrese") + " ovog racunara: " +
                       addressList(addresses, ADDRESSES_ON_SCREEN);
        return OnlineTexts{waiting + mine, "Protivnik se javio, spajamo se..." + mine};
    }
    const std::string connecting = "Spajam se na " + options.address + ":" + std::to_string(options.port) + "..." + mine;
    // A joiner sees one text in both phases; boundPort and addresses serve the host only.
    return OnlineTexts{connecting, connecting};
}

namespace {

// The screen's width in characters of the game's font.
constexpr size_t SCREEN_COLUMNS = 78;

// `text` in lines of at most SCREEN_COLUMNS.
std::string screenLines(const std::string& text) {
    // Cuts at a fixed width, wherever that falls: 160 characters give lines of 78, 78 and 4. It
    // counts bytes, so a character of several bytes could be split.
    std::string lines;
    for (size_t at = 0; at < text.size(); at += SCREEN_COLUMNS) lines += (at == 0 ? "" : "\n") + text.substr(at, SCREEN_COLUMNS);
    return lines;
}

}  // namespace

OnlineTexts roomStartTexts(const OnlineOptions& options, const std::string& link) {
    const std::string mine = "\n" + whoseTankText(tankOfRole(options.role.value_or(Role::Host)));
    if (options.role == Role::Host)
        return OnlineTexts{"Posalji drugom igracu ovu vezu:\n" + screenLines(link) + mine,
                           "Drugi igrac je dosao, spajamo se..." + mine};
    const std::string connecting = "Povezujem se s drugim igracem..." + mine;
    return OnlineTexts{connecting, connecting};
}

// The host's line ends with a colon and leaves the link out, so the caller has to print the link
// after it.
std::string roomStartLine(const OnlineOptions& options, const std::string& link) {
    if (options.role == Role::Host)
        return "waiting in a room for the other player (you play green); send him this link, to open in a browser "
               "or to give to --join:";
    return "joining the room of " + link + " (you play blue)";
}

std::string onlineStartLine(const OnlineOptions& options, uint16_t boundPort,
                            const std::vector<std::string>& addresses) {
    if (options.role == Role::Host) {
        std::string line = "waiting for an opponent on UDP port " + std::to_string(boundPort) + " (you play green); ";
        if (addresses.empty()) return line + "this machine has no network address but its own (127.0.0.1)";
        line += "the other player joins with --join " + joinTarget(addresses[0], boundPort);
        // The bracket opens at the second address and is closed below only when there is one: "a",
        // "a (or b)", "a (or b, c)".
        for (size_t i = 1; i < addresses.size(); ++i)
            line += (i == 1 ? " (or " : ", ") + joinTarget(addresses[i], boundPort);
        return addresses.size() > 1 ? line + ")" : line;
    }
    return "connecting to " + options.address + ":" + std::to_string(options.port) + " (you play blue)";
}

namespace {

// The type that a handler may write while ordinary code reads it. 0 stands for no signal yet, as
// no signal has that number.
volatile std::sig_atomic_t stopSignalSeen = 0;

// Only stores the number, since little else is allowed inside a signal handler; the program has to
// ask stopSignal to notice it.
extern "C" void onStopSignal(int signal) { stopSignalSeen = signal; }

}  // namespace

void leaveOnStopSignals() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Once: a second signal ends the process as usual. No restart: a wait
    // on the socket comes back at once.
    action.sa_flags = SA_RESETHAND;
    // The reset is per signal: after a SIGINT, a first SIGTERM still reaches onStopSignal and
    // replaces the number kept.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);  // the terminal closed
}

int stopSignal() { return stopSignalSeen; }

// Ends the process by the signal itself, so that its parent sees a death by signal and not an exit
// status. Any cleaning up must come before, as raise does not return then; without a stop signal
// this does nothing.
void endByStopSignal() {
    const int signal = stopSignalSeen;
    if (signal == 0) return;
    // The default action must be in place first: with onStopSignal still set, raise would store
    // the number again and return.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}
