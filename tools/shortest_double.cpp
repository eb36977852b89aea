#include "tools/shortest_double.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr int MAX_DIGITS = 17;  // always enough for a double to read back

// A decimal d.ddd x 10^exponent with `digits` significant digits.
struct Decimal {
    uint64_t mantissa;  // exactly `digits` digits
    int digits;
    int exponent;
};

bool readsBack(const Decimal& d, double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(d.mantissa),
                  d.exponent - (d.digits - 1));
    return std::strtod(text, nullptr) == value;
}

uint64_t powerOfTen(int n) {
    uint64_t p = 1;
    while (n-- > 0) p *= 10;
    return p;
}

// The value (positive, finite, non-zero) correctly rounded to `digits`
// significant digits, as printf's %e gives it exactly.
Decimal rounded(double value, int digits) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
    Decimal d{0, digits, 0};
    const char* p = text;
    for (; *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') d.mantissa = d.mantissa * 10 + static_cast<uint64_t>(*p - '0');
    d.exponent = std::atoi(p + 1);
    return d;
}

// The shortest digits that read back; among candidates of that length the
// nearest to the value (printf's rounding). For a power of two the doubles
// below lie closer than those above, so the range that reads back is lopsided
// and may hold a neighbour of the nearest candidate but not the candidate.
Decimal shortest(double value) {
    int binaryExponent = 0;
    const bool powerOfTwo = std::frexp(value, &binaryExponent) == 0.5;
    for (int digits = 1; digits < MAX_DIGITS; ++digits) {
        const Decimal nearest = rounded(value, digits);
        if (readsBack(nearest, value)) return nearest;
        if (!powerOfTwo) continue;
        const uint64_t low = powerOfTen(digits - 1);
        const uint64_t high = powerOfTen(digits);
        for (const int64_t step : {-1, 1}) {
            Decimal other = nearest;
            other.mantissa = nearest.mantissa + static_cast<uint64_t>(step);
            if (other.mantissa < low || other.mantissa >= high) continue;
            if (readsBack(other, value)) return other;
        }
    }
    return rounded(value, MAX_DIGITS);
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
    char digitText[24];
    std::snprintf(digitText, sizeof digitText, "%llu", static_cast<unsigned long long>(d.mantissa));
    const std::string_view digits(digitText, static_cast<size_t>(d.digits));
    const int e = d.exponent;

    char exponentText[16];
    std::snprintf(exponentText, sizeof exponentText, "e%c%02d", e < 0 ? '-' : '+', std::abs(e));
    const size_t scientificLength =
        digits.size() + (digits.size() > 1 ? 1 : 0) + std::string_view(exponentText).size();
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
        out += exponentText;
    } else if (e < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-e - 1), '0');
        out += digits;
    } else if (digits.size() > static_cast<size_t>(e) + 1) {
        out += digits.substr(0, static_cast<size_t>(e) + 1);
        out += '.';
        out += digits.substr(static_cast<size_t>(e) + 1);
    } else {
        // An integer: its exact digits, which have the same count.
        char integer[320];
        std::snprintf(integer, sizeof integer, "%.0f", value);
        out += integer;
    }
}
