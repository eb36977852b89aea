// The trace's number text: the shortest digits that read back, in
// std::to_chars's form, the same on every platform.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "game/shortest_double.h"

namespace {

std::string text(double value) {
    std::string out;
    appendShortestDouble(out, value);
    return out;
}

double fromBits(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

TEST(ShortestDouble, KnownTexts) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {488.0, "488"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.30000000000000004"},  // 17 digits needed
        {0.001, "0.001"},                     // fixed and scientific equally long: fixed
        {0.0001, "1e-04"},                    // scientific is shorter
        {2.5e-5, "2.5e-05"},
        {123456.0, "123456"},
        {1e15, "1e+15"},
        {1e22, "1e+22"},
        {1.2345678901234568e+20, "123456789012345683968"},  // fixed: the integer's exact digits
        {5e-324, "5e-324"},                                 // smallest subnormal
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        // 2^-1017: the nearest 16-digit decimal does not read back, its
        // neighbour above does.
        {std::ldexp(1.0, -1017), "7.120236347223045e-307"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.value), c.expected) << std::hexfloat << c.value;
}

// Every text reads back to its value, and one digit fewer never would
// (integers in fixed notation show all their digits and are left out of the
// second check).
TEST(ShortestDouble, ReadsBackWithNoDigitToSpare) {
    std::mt19937_64 random(9);
    for (int i = 0; i < 20000; ++i) {
        const double value = fromBits(random());
        if (!std::isfinite(value)) continue;
        const std::string t = text(value);
        ASSERT_EQ(std::strtod(t.c_str(), nullptr), value) << t;
        if (t.find_first_of(".e") == std::string::npos) continue;
        const std::string mantissa = t.substr(0, t.find('e'));
        int digits = 0;
        bool leading = true;
        for (char c : mantissa) {
            if (c < '0' || c > '9') continue;
            if (c != '0') leading = false;
            if (!leading) ++digits;
        }
        if (digits <= 1) continue;
        char shorter[40];
        std::snprintf(shorter, sizeof shorter, "%.*e", digits - 2, value);
        EXPECT_NE(std::strtod(shorter, nullptr), value) << t << " could be " << shorter;
    }
}

#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L && !defined(__EMSCRIPTEN__)
std::string library(double value) {
    char buffer[400];
    return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

// Where the C++ library has the floating-point to_chars, the texts are its
// texts: every power of two and its neighbours (the lopsided cases), the
// values a round produces, and random bit patterns.
TEST(ShortestDouble, MatchesTheLibrary) {
    for (int e = -1074; e < 1024; ++e) {
        const double p = std::ldexp(1.0, e);
        for (double v : {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL)})
            ASSERT_EQ(text(v), library(v)) << std::hexfloat << v;
    }
    for (int heading = -3; heading < 363; ++heading) {
        const double a = heading * 3.14 / 180;
        for (double step : {0.1, 1.7, 3.2, 9.0, 18.0})
            for (double v : {488 - std::sin(a) * step, 216 - std::cos(a) * step})
                ASSERT_EQ(text(v), library(v)) << std::hexfloat << v;
    }
    std::mt19937_64 random(17);
    for (int i = 0; i < 50000; ++i) {
        const double v = fromBits(random());
        ASSERT_EQ(text(v), library(v)) << std::hexfloat << v;
    }
}
#endif

}  // namespace
