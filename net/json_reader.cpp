/*
 * Reads a JSON text into a tree of JsonValue under limits on bytes, depth and item count, and
 * quotes strings for writing JSON. readJson checks the length and hands the text to a Reader,
 * whose value method looks at one character and passes control to the method for that kind; object
 * and array call value again for their contents. The methods share one cursor, pos_, which only
 * moves forward, and the first refusal is returned straight up through the callers. On a refusal
 * the caller gets an empty value, never a half-built tree.
 */
#include "net/json_reader.h"

#include <cmath>
#include <cstdlib>

namespace {

class Reader {
public:
    Reader(std::string_view text, const JsonLimits& limits) : text_(text), limits_(limits) {}

    JsonRefusal document(JsonValue& out) {
        space();
        if (atEnd()) return JsonRefusal::Empty;
        if (const JsonRefusal r = value(out, 0); r != JsonRefusal::Accepted) return r;
        space();
        return atEnd() ? JsonRefusal::Accepted : JsonRefusal::TrailingText;
    }

private:
    bool atEnd() const { return pos_ >= text_.size(); }
    // The '\0' at the end matches no token, so callers can test the next character without
    // checking for the end first. A real NUL byte in the text looks the same here, which is why
    // loops that must tell them apart use atEnd.
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    void space() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }
    // Skips white space even when c is not there, and in that case leaves the cursor on the
    // character that was found instead.
    bool take(char c) {
        space();
        if (peek() != c) return false;
        ++pos_;
        return true;
    }

    // depth is the number of containers around this value. The document starts at 0 and the
    // outermost container gets 1, so a maxDepth of 1 accepts [1] and refuses [[1]]. Containers
    // count as items along with their contents, while keys do not: [1,2] uses three items. out
    // must be fresh, because strings, members and items are appended to it.
    JsonRefusal value(JsonValue& out, int depth) {
        if (++items_ > limits_.maxItems) return JsonRefusal::TooManyItems;
        space();
        switch (peek()) {
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': out.kind = JsonValue::Kind::String; return string(out.text);
            case 't': return word("true", out, JsonValue::Kind::Bool, true);
            case 'f': return word("false", out, JsonValue::Kind::Bool, false);
            case 'n': return word("null", out, JsonValue::Kind::Null, false);
            default: break;
        }
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return number(out);
        return JsonRefusal::BadToken;
    }

    JsonRefusal word(std::string_view spelt, JsonValue& out, JsonValue::Kind kind, bool boolean) {
        // Only the spelling is matched, not what follows it. In "truex" the word is accepted and
        // the x is refused by the caller, as trailing text at the top level or as bad structure
        // inside a container.
        if (text_.substr(pos_, spelt.size()) != spelt) return JsonRefusal::BadToken;
        pos_ += spelt.size();
        out.kind = kind;
        out.boolean = boolean;
        return JsonRefusal::Accepted;
    }

    JsonRefusal object(JsonValue& out, int depth) {
        if (depth > limits_.maxDepth) return JsonRefusal::TooDeep;
        ++pos_;  // '{'
        // The kind has to be set before the loop, because member finds nothing in a value that is
        // not an object and duplicate keys would pass.
        out.kind = JsonValue::Kind::Object;
        if (take('}')) return JsonRefusal::Accepted;
        do {
            space();
            // Also catches a comma before the closing brace: after {"a":1, the next character must
            // open another key.
            if (peek() != '"') return JsonRefusal::BadStructure;
            std::string key;
            if (const JsonRefusal r = string(key); r != JsonRefusal::Accepted) return r;
            if (out.member(key) != nullptr) return JsonRefusal::DuplicateKey;
            if (!take(':')) return JsonRefusal::BadStructure;
            out.members.push_back(JsonMember{std::move(key), JsonValue{}});
            // The reference to the new member stays valid during the recursion, since nested
            // values grow their own vectors and not this one.
            if (const JsonRefusal r = value(out.members.back().value, depth); r != JsonRefusal::Accepted) return r;
        } while (take(','));
        return take('}') ? JsonRefusal::Accepted : JsonRefusal::BadStructure;
    }

    JsonRefusal array(JsonValue& out, int depth) {
        if (depth > limits_.maxDepth) return JsonRefusal::TooDeep;
        ++pos_;  // '['
        out.kind = JsonValue::Kind::Array;
        if (take(']')) return JsonRefusal::Accepted;
        do {
            out.items.emplace_back();
            // A comma before the closing bracket is refused here as BadToken, since value finds
            // ']' where an item should start.
            if (const JsonRefusal r = value(out.items.back(), depth); r != JsonRefusal::Accepted) return r;
        } while (take(','));
        return take(']') ? JsonRefusal::Accepted : JsonRefusal::BadStructure;
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    JsonRefusal number(JsonValue& out) {
        const size_t start = pos_;
        // Moves past a run of digits and returns how many there were, so that 0 marks a part of
        // the number with its digits missing.
        const auto digits = [this] {
            const size_t from = pos_;
            while (peek() >= '0' && peek() <= '9') ++pos_;
            return pos_ - from;
        };
        if (peek() == '-') ++pos_;
        if (peek() == '0') {
            ++pos_;
            // A leading zero must stand alone: 0.5 and 0 pass, 01 does not.
            if (peek() >= '0' && peek() <= '9') return JsonRefusal::BadNumber;
        } else if (digits() == 0) {
            return JsonRefusal::BadNumber;
        }
        if (peek() == '.') {
            ++pos_;
            if (digits() == 0) return JsonRefusal::BadNumber;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (digits() == 0) return JsonRefusal::BadNumber;
        }
        // strtod needs a terminating NUL, which a string_view does not promise, so the checked
        // characters are copied first.
        const std::string spelt(text_.substr(start, pos_ - start));
        out.kind = JsonValue::Kind::Number;
        out.number = std::strtod(spelt.c_str(), nullptr);
        // A well-formed number can still be too large for a double: 1e400 becomes infinity and is
        // refused.
        return std::isfinite(out.number) ? JsonRefusal::Accepted : JsonRefusal::BadNumber;
    }

    bool hex4(uint32_t& out) {
        // pos_ never exceeds the text's size, so the subtraction cannot wrap below zero.
        if (text_.size() - pos_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            const int digit = c >= '0' && c <= '9' ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return false;
            out = out * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    }

    // Writes one code point as one to four bytes, with the high bits in the lead byte and six bits
    // in each byte after it. 0xE9 takes the second branch: 0xE9 >> 6 is 3, giving 0xC3, and the
    // low six bits, 0x29, give 0xA9. Surrogates must be joined or refused before this call, as it
    // does not check for them.
    static void utf8(uint32_t code, std::string& out) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Starts just after the backslash and leaves the cursor after the whole escape, including both
    // halves of a surrogate pair.
    JsonRefusal escape(std::string& out) {
        if (atEnd()) return JsonRefusal::BadString;
        const char c = text_[pos_++];
        switch (c) {
            case '"': out += '"'; return JsonRefusal::Accepted;
            case '\\': out += '\\'; return JsonRefusal::Accepted;
            case '/': out += '/'; return JsonRefusal::Accepted;
            case 'b': out += '\b'; return JsonRefusal::Accepted;
            case 'f': out += '\f'; return JsonRefusal::Accepted;
            case 'n': out += '\n'; return JsonRefusal::Accepted;
            case 'r': out += '\r'; return JsonRefusal::Accepted;
            case 't': out += '\t'; return JsonRefusal::Accepted;
            case 'u': break;
            default: return JsonRefusal::BadEscape;
        }
        uint32_t code = 0;
        if (!hex4(code)) return JsonRefusal::BadEscape;
        // A low surrogate is valid only as the second half of a pair, which the next branch reads
        // itself, so one met here stands alone.
        if (code >= 0xDC00 && code <= 0xDFFF) return JsonRefusal::BadEscape;
        if (code >= 0xD800 && code <= 0xDBFF) {
            uint32_t low = 0;
            if (text_.substr(pos_, 2) != "\\u") return JsonRefusal::BadEscape;
            pos_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return JsonRefusal::BadEscape;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8(code, out);
        return JsonRefusal::Accepted;
    }

    // One UTF-8 sequence from pos_ (its first byte at least 0x80), copied.
    JsonRefusal multibyte(std::string& out) {
        const auto byte = [this](size_t at) { return static_cast<uint8_t>(text_[at]); };
        const uint8_t lead = byte(pos_);
        // The lead byte alone fixes the length. Continuation bytes (0x80 to 0xBF), 0xC0 and 0xC1,
        // which could only begin overlong forms, and bytes above 0xF4 get 0 and are refused.
        const size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                              : lead >= 0xF0 && lead <= 0xF4                                   ? 4
                                                                                               : 0;
        if (length == 0 || text_.size() - pos_ < length) return JsonRefusal::BadUtf8;
        for (size_t i = 1; i < length; ++i)
            if ((byte(pos_ + i) & 0xC0) != 0x80) return JsonRefusal::BadUtf8;
        const uint8_t second = byte(pos_ + 1);
        // Overlong forms, surrogates, and beyond U+10FFFF.
        if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
            (lead == 0xF4 && second > 0x8F))
            return JsonRefusal::BadUtf8;
        out.append(text_.substr(pos_, length));
        pos_ += length;
        return JsonRefusal::Accepted;
    }

    // Called with the cursor on the opening quote, for keys and values alike. It appends the
    // decoded text to out, and running out of text before the closing quote is BadString.
    JsonRefusal string(std::string& out) {
        ++pos_;  // '"'
        while (!atEnd()) {
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return JsonRefusal::Accepted;
            }
            // Raw control characters must be escaped in JSON. The cast matters where char is
            // signed: bytes from 0x80 up would be negative and be refused here too.
            if (static_cast<uint8_t>(c) < 0x20) return JsonRefusal::BadString;
            if (c == '\\') {
                ++pos_;
                if (const JsonRefusal r = escape(out); r != JsonRefusal::Accepted) return r;
            } else if (static_cast<uint8_t>(c) >= 0x80) {
                if (const JsonRefusal r = multibyte(out); r != JsonRefusal::Accepted) return r;
            } else {
                out += c;
                ++pos_;
            }
        }
        return JsonRefusal::BadString;
    }

    std::string_view text_;
    // Held by reference, so the limits must outlive the Reader; readJson uses it within a single
    // expression.
    const JsonLimits& limits_;
    size_t pos_ = 0;
    size_t items_ = 0;
};

}  // namespace

const char* jsonRefusalName(JsonRefusal refusal) {
    switch (refusal) {
        case JsonRefusal::Accepted: return "accepted";
        case JsonRefusal::Empty: return "empty";
        case JsonRefusal::TooLong: return "tooLong";
        case JsonRefusal::TooDeep: return "tooDeep";
        case JsonRefusal::TooManyItems: return "tooManyItems";
        case JsonRefusal::BadToken: return "badToken";
        case JsonRefusal::BadString: return "badString";
        case JsonRefusal::BadEscape: return "badEscape";
        case JsonRefusal::BadUtf8: return "badUtf8";
        case JsonRefusal::BadNumber: return "badNumber";
        case JsonRefusal::BadStructure: return "badStructure";
        case JsonRefusal::DuplicateKey: return "duplicateKey";
        case JsonRefusal::TrailingText: return "trailingText";
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new refusal has no name.
    return "unknown";
}

// A linear search that gives null both for a missing key and for a value that is not an object.
// The pointer leads into members, so it must not be kept once that vector changes.
const JsonValue* JsonValue::member(std::string_view key) const {
    if (kind != Kind::Object) return nullptr;
    for (const auto& [name, value] : members)
        if (name == key) return &value;
    return nullptr;
}

JsonRefusal readJson(std::string_view text, JsonValue& out, const JsonLimits& limits) {
    // Clears what an earlier read left, since the Reader appends. text must therefore not view a
    // string held inside out.
    out = JsonValue{};
    if (text.size() > limits.maxBytes) return JsonRefusal::TooLong;
    const JsonRefusal refusal = Reader(text, limits).document(out);
    if (refusal != JsonRefusal::Accepted) out = JsonValue{};
    return refusal;
}

std::string jsonQuoted(std::string_view text) {
    static const char HEX[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<uint8_t>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20) {
            out += "\\u00";
            out += HEX[u >> 4];
            out += HEX[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}
