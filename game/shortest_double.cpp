#include "game/shortest_double.h"

// {fmt} header-only, in the native and the browser build alike, so that both
// take their digits from the same code.
#ifndef FMT_HEADER_ONLY
#define FMT_HEADER_ONLY 1
#endif
#include <fmt/compile.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace {

// A decimal d.ddd x 10^exponent: `count` significant digits, the first and
// the last of them not 0.
struct Decimal {
    char digits[20];
    size_t count;
    int exponent;
};

// The shortest digits that read back (of those, the nearest to the value),
// for a positive, finite, non-zero value: {fmt}'s shortest text, in whatever
// layout it picks ("0.0001", "1e-05", "1000000", "1.5e+300"), read back into
// its digits and the exponent of the first.
Decimal shortest(double value) {
    char text[40];
    const char* const end = fmt::format_to(text, FMT_COMPILE("{}"), value);
    Decimal d{{}, 0, 0};
    int beforePoint = 0;     // digits before the '.' (all of them without one)
    int leadingZeros = 0;    // zeros before the first significant digit
    bool point = false;
    const char* p = text;
    for (; p != end && *p != 'e'; ++p) {
        if (*p == '.') {
            point = true;
            continue;
        }
        if (!point) ++beforePoint;
        if (d.count == 0 && *p == '0') {
            ++leadingZeros;
            continue;
        }
        d.digits[d.count++] = *p;
    }
    int written = 0;  // the exponent fmt wrote, if any
    if (p != end) {
        const bool negative = p[1] == '-';
        for (p += 2; p != end; ++p) written = written * 10 + (*p - '0');
        if (negative) written = -written;
    }
    while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
    d.exponent = beforePoint - 1 - leadingZeros + written;
    return d;
}

}  // namespace

void appendShortestDouble(std::string& out, double value) {
    if (std::signbit(value)) out += '-';
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    value = std::fabs(value);
    if (std::isinf(value)) {
        out += "inf";
        return;
    }
    if (value == 0) {
        out += '0';
        return;
    }

    const Decimal d = shortest(value);
    const std::string_view digits(d.digits, d.count);
    const int e = d.exponent;
    const unsigned magnitude = static_cast<unsigned>(e < 0 ? -e : e);
    const size_t exponentLength = 2 + (magnitude >= 100 ? 3 : 2);  // "e+" and two or three digits

    const size_t scientificLength = digits.size() + (digits.size() > 1 ? 1 : 0) + exponentLength;
    const size_t fixedLength =
        e >= 0 ? std::max(digits.size(), static_cast<size_t>(e) + 1) +
                     (digits.size() > static_cast<size_t>(e) + 1 ? 1 : 0)
               : digits.size() + 1 + static_cast<size_t>(-e);

    if (scientificLength < fixedLength) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += e < 0 ? "e-" : "e+";
        if (magnitude >= 100) out += static_cast<char>('0' + magnitude / 100);
        out += static_cast<char>('0' + magnitude / 10 % 10);
        out += static_cast<char>('0' + magnitude % 10);
    } else if (e < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-e - 1), '0');
        out += digits;
    } else if (digits.size() > static_cast<size_t>(e) + 1) {
        out += digits.substr(0, static_cast<size_t>(e) + 1);
        out += '.';
        out += digits.substr(static_cast<size_t>(e) + 1);
    } else if (digits.size() == static_cast<size_t>(e) + 1) {
        // An integer whose shortest digits are all its digits: exact.
        out += digits;
    } else {
        // An integer longer than its shortest digits: its exact digits, which
        // have the same count.
        fmt::format_to(std::back_inserter(out), FMT_COMPILE("{:.0f}"), value);
    }
}
