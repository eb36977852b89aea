// What the browser programs tell the page around them (gfx/web_backend.h's
// callPageHook), in JSON.
#pragma once

#include <string>

#include "gfx/web_backend.h"

// `text` as a JSON string: quotes and backslashes escaped, newlines as \n,
// other control characters left out.
inline std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') out += "\\n";
        else if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out + "\"";
}

// What the page hears of the match's state: the state's name and, once it
// has ended, the end's name (and the relay's refusal's, when it refused).
inline void tellState(const char* state, const std::string& reason = "", const std::string& refusal = "") {
    callPageHook("onOnlineState", "{\"state\":" + quoted(state) + ",\"reason\":" + quoted(reason) +
                                      ",\"refusal\":" + quoted(refusal) + "}");
}
