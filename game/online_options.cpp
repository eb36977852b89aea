#include "game/online_options.h"

#include "game/online.h"

namespace {

// A decimal 0..65535 made only of digits.
std::optional<uint16_t> parsePort(const std::string& text) {
    if (text.empty() || text.size() > 5) return std::nullopt;
    uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > UINT16_MAX) return std::nullopt;
    return static_cast<uint16_t>(value);
}

bool takeRole(OnlineOptions& options, Role role, std::string& error) {
    if (options.role) {
        error = options.role == role ? std::string(role == Role::Host ? "--host" : "--join") + " is given twice"
                                     : "--host and --join exclude each other";
        return false;
    }
    options.role = role;
    return true;
}

}  // namespace

OptionTaken takeOnlineOption(int argc, char** argv, int& i, OnlineOptions& options, std::string& error) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    const std::string value = hasValue ? argv[i + 1] : "";
    if (arg == "--host") {
        if (!takeRole(options, Role::Host, error)) return OptionTaken::Bad;
        options.port = DEFAULT_ONLINE_PORT;
        if (const std::optional<uint16_t> port = parsePort(value); hasValue && port) {
            options.port = *port;
            ++i;
        }
        return OptionTaken::Taken;
    }
    if (arg == "--join") {
        if (!hasValue || value.empty() || value[0] == '-') {
            error = "--join needs HOST or HOST:PORT";
            return OptionTaken::Bad;
        }
        if (!takeRole(options, Role::Join, error)) return OptionTaken::Bad;
        options.address = value;
        options.port = DEFAULT_ONLINE_PORT;
        if (const size_t colon = value.rfind(':'); colon != std::string::npos) {
            const std::optional<uint16_t> port = parsePort(value.substr(colon + 1));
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
    if (arg == "--delay") {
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
    return OptionTaken::NotOurs;
}

std::string checkOnlineOptions(const OnlineOptions& options) {
    if (options.delayGiven && !options.role) return "--delay goes with --host or --join";
    return "";
}

OnlineTexts onlineStartTexts(const OnlineOptions& options, uint16_t boundPort) {
    if (options.role == Role::Host)
        return OnlineTexts{"Cekam protivnika na UDP portu " + std::to_string(boundPort) + "...",
                           "Protivnik se javio, spajamo se..."};
    const std::string where = options.address + ":" + std::to_string(options.port);
    return OnlineTexts{"Spajam se na " + where + "...", "Spajam se na " + where + "..."};
}

std::string onlineStartLine(const OnlineOptions& options, uint16_t boundPort) {
    if (options.role == Role::Host)
        return "waiting for an opponent on UDP port " + std::to_string(boundPort) + " (you play green)";
    return "connecting to " + options.address + ":" + std::to_string(options.port) + " (you play blue)";
}
