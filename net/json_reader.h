// readJson: the one way the desktop reads JSON from outside (the relay's
// messages, a site's config.json): a bounded reader of RFC 8259 text into a
// small tree, refusing by name whatever it does not take.
//
// Bounds: at most `maxBytes` of text, `maxDepth` nested arrays and objects,
// `maxItems` values in all (so a small text cannot make a large tree).
// Strings must be valid UTF-8 and their escapes complete (\uD800 pairs
// joined; a lone surrogate is refused). Numbers are read as doubles (finite
// only). Duplicate keys are refused: which one counts would be the reader's
// whim. A value is the whole text, bar white space around it.
//
// jsonQuoted writes a string as JSON (the quotes, escapes for '"', '\\' and
// control characters); the bytes are passed as they are otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class JsonRefusal : uint8_t {
    Accepted,
    Empty,         // nothing but white space
    TooLong,       // more than maxBytes
    TooDeep,       // arrays and objects nested beyond maxDepth
    TooManyItems,  // more than maxItems values
    BadToken,      // a character no value starts with, or a misspelt true/false/null
    BadString,     // an unterminated string, a raw control character in it
    BadEscape,     // an unknown escape, a short \u, a lone surrogate
    BadUtf8,       // bytes that are not UTF-8
    BadNumber,     // a number JSON does not spell so, or one too large for a double
    BadStructure,  // a missing ':' ',' ']' '}', or a key that is no string
    DuplicateKey,  // an object names one key twice
    TrailingText,  // something after the value
};

// The refusal's name for messages and tests: the enumerator's, in lower
// camel case ("tooDeep"); "accepted" for Accepted.
const char* jsonRefusalName(JsonRefusal refusal);

struct JsonLimits {
    size_t maxBytes = 16 * 1024;
    int maxDepth = 8;
    size_t maxItems = 1024;
};

struct JsonMember;

struct JsonValue {
    enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;                                      // String
    std::vector<JsonValue> items;                          // Array
    std::vector<JsonMember> members;                       // Object, in the text's order

    bool isString() const { return kind == Kind::String; }
    bool isNumber() const { return kind == Kind::Number; }
    bool isArray() const { return kind == Kind::Array; }
    bool isObject() const { return kind == Kind::Object; }
    // The member named `key` of an object, or nullptr (also for a non-object).
    const JsonValue* member(std::string_view key) const;
};

struct JsonMember {
    std::string name;
    JsonValue value;
};

// Reads `text` into `out` (left as a Null on a refusal).
JsonRefusal readJson(std::string_view text, JsonValue& out, const JsonLimits& limits = {});

std::string jsonQuoted(std::string_view text);
