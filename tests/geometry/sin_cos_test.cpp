// sinCos: the nearest double to the real sine and cosine, whatever the C
// library. The expected values are the real ones rounded to double, worked
// out to 300 bits; the others are checked against long double.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

#include "geometry/sin_cos.h"

namespace {

TEST(SinCos, NearestDoubleWhereCLibrariesMissIt) {
    const struct {
        double x;
        double sine;
        double cosine;
    } cases[] = {
        // Motion angles heading * 3.14 / 180 of headings 281, 39, 46, 135,
        // 225 and 315: one desktop library or another rounds one of these the
        // other way.
        {0x1.39b88c2c99d3ep+2, -0x1.f6d59f51186bap-1, 0x1.81c6f761a1955p-3},
        {0x1.5c54a6921735fp-1, 0x1.421320990b098p-1, 0x1.8e0288893d3c1p-1},
        {0x1.9ad9ff8b7dd69p-1, 0x1.70283d70a7761p-1, 0x1.63d0a12ce8f9fp-1},
        {0x1.2d70a3d70a3d7p+1, 0x1.6a788a9fa3126p-1, -0x1.699b2055d7992p-1},
        {0x1.f666666666666p+1, -0x1.6951342ade9fbp-1, -0x1.6ac23a9ba3079p-1},
        {0x1.5fae147ae147bp+2, -0x1.6b0bdb843b423p-1, 0x1.690738fbd3fefp-1},
        // Heading 90: close to, but not, a quarter turn.
        {0x1.91eb851eb851fp+0, 0x1.fffff55c67bb1p-1, 0x1.a181296fadbfbp-11},
        // Far from zero, up to the limit, and tiny.
        {100000.0, 0x1.24daa9c527e96p-5, -0x1.ffac3841b3da7p-1},
        {-123456.789, 0x1.ff50e60ab53f9p-1, 0x1.a74d27c41b22ap-5},
        {1048575.9, 0x1.e07fa13370afbp-3, 0x1.f1b57557c0355p-1},
        {1e-8, 0x1.5798ee2308c3ap-27, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        const SinCos r = sinCos(c.x);
        EXPECT_EQ(r.sin, c.sine);
        EXPECT_EQ(r.cos, c.cosine);
    }
}

// The long double value decides, except where it lies so close to halfway
// between two doubles that its own rounding could go either way.
void expectNearest(double actual, long double reference, double x, const char* what) {
    const double nearest = static_cast<double>(reference);
    if (actual == nearest) return;
    const double other = actual;
    const long double halfway = (static_cast<long double>(nearest) + other) / 2;
    const long double ulp = std::fabs(static_cast<long double>(nearest) - other);
    const bool neighbour = std::nextafter(nearest, other) == other;
    EXPECT_TRUE(neighbour && std::fabs(reference - halfway) < ulp * 0x1p-8L)
        << what << "(" << std::hexfloat << x << ") = " << actual << ", nearest " << nearest;
}

TEST(SinCos, AgreesWithLongDoubleOnManyAngles) {
    // Only meaningful where long double carries more bits than double.
    if (LDBL_MANT_DIG <= DBL_MANT_DIG) GTEST_SKIP() << "long double is no wider than double";
    std::mt19937_64 random(7);
    const double ranges[] = {8.0, 1000.0, SIN_COS_EXACT_LIMIT};
    for (const double range : ranges) {
        std::uniform_real_distribution<double> angle(-range, range);
        for (int i = 0; i < 20000; ++i) {
            const double x = angle(random);
            const SinCos r = sinCos(x);
            expectNearest(r.sin, std::sin(static_cast<long double>(x)), x, "sin");
            expectNearest(r.cos, std::cos(static_cast<long double>(x)), x, "cos");
        }
    }
}

TEST(SinCos, ZerosNonFiniteAndBeyondTheLimit) {
    EXPECT_EQ(sinCos(0.0).sin, 0.0);
    EXPECT_FALSE(std::signbit(sinCos(0.0).sin));
    EXPECT_TRUE(std::signbit(sinCos(-0.0).sin));
    EXPECT_EQ(sinCos(-0.0).cos, 1.0);
    for (const double x : {std::numeric_limits<double>::quiet_NaN(), double(INFINITY), -double(INFINITY)}) {
        EXPECT_TRUE(std::isnan(sinCos(x).sin));
        EXPECT_TRUE(std::isnan(sinCos(x).cos));
    }
    const double far = 2 * SIN_COS_EXACT_LIMIT;
    EXPECT_EQ(sinCos(far).sin, std::sin(far));
    EXPECT_EQ(sinCos(far).cos, std::cos(far));
}

}  // namespace
