// Matrix4: element order, multiply order, rounding and the degree factor,
// checked bit for bit.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <utility>
#include <vector>

#include "geometry/matrix4.h"
#include "gfx/bit_cast.h"

namespace {

uint32_t bits(float value) { return bitCast<uint32_t>(value); }
float fromBits(uint32_t pattern) { return bitCast<float>(pattern); }

Matrix4 identity() {
    Matrix4 matrix;
    matrix.fill(0.0f);
    matrix.setIdentity();
    return matrix;
}

// Bit-for-bit comparison of all 16 elements (so -0.0 and 0.0 differ).
void expectBits(const Matrix4& actual, const Matrix4& expected) {
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(bits(actual.m[k]), bits(expected.m[k]))
            << "m" << k << ": " << actual.m[k] << " expected " << expected.m[k];
}

// cos and sin of 90 degrees through the single-precision degree factor.
const float COS_90 = fromBits(0x32510B46u);  // 1.2167964e-8, not 0
const float SIN_90 = 1.0f;

struct RotationCase {
    const char* name;
    int32_t ax, ay, az;
    // Elements that differ from the identity: {index, value}.
    std::vector<std::pair<int, float>> changed;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RotationCase& c, std::ostream* out) { *out << c.name; }

class RotateFromIdentity : public ::testing::TestWithParam<RotationCase> {};

TEST_P(RotateFromIdentity, GivesTheRotationElementsExactly) {
    const RotationCase& c = GetParam();
    Matrix4 expected = identity();
    for (auto [index, value] : c.changed) expected.m[index] = value;

    Matrix4 matrix = identity();
    matrix.rotate(c.ax, c.ay, c.az);
    expectBits(matrix, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Matrix4, RotateFromIdentity,
    ::testing::Values(
        RotationCase{"z90", 0, 0, 90, {{0, COS_90}, {1, SIN_90}, {4, -SIN_90}, {5, COS_90}}},
        RotationCase{"z180",
                     0,
                     0,
                     180,
                     {{0, -1.0f},
                      {1, fromBits(0x32D10B46u)},
                      {4, fromBits(0xB2D10B46u)},
                      {5, -1.0f}}},
        // A full turn is not the identity: the factor is a little below pi/180.
        RotationCase{"z360", 0, 0, 360, {{1, -4.8671858e-8f}, {4, 4.8671858e-8f}}},
        RotationCase{"z3",
                     0,
                     0,
                     3,
                     {{0, fromBits(0x3F7FA62Fu)},
                      {1, fromBits(0x3D565E3Au)},
                      {4, fromBits(0xBD565E3Au)},
                      {5, fromBits(0x3F7FA62Fu)}}},
        RotationCase{"x90", 90, 0, 0, {{5, COS_90}, {6, SIN_90}, {9, -SIN_90}, {10, COS_90}}},
        RotationCase{"y90", 0, 90, 0, {{0, COS_90}, {2, -SIN_90}, {8, SIN_90}, {10, COS_90}}}),
    [](const ::testing::TestParamInfo<RotationCase>& info) { return info.param.name; });

TEST(Matrix4, DegreeFactorIsPiOver180InSinglePrecision) {
    EXPECT_EQ(bits(DEG_TO_RAD), 0x3C8EFA35u);
}

TEST(Matrix4, FillAndSetIdentity) {
    Matrix4 matrix;
    matrix.fill(-2.5f);
    for (float element : matrix.m) EXPECT_EQ(element, -2.5f);

    matrix.setIdentity();
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(bits(matrix.m[k]), bits(k % 5 == 0 ? 1.0f : 0.0f)) << "m" << k;
}

TEST(Matrix4, AxesAndPositionReadColumns) {
    Matrix4 matrix;
    for (int k = 0; k < 16; ++k) matrix.m[k] = float(k);
    const Vector3 x = matrix.xAxis(), y = matrix.yAxis(), p = matrix.position();
    EXPECT_EQ((std::array{x.x, x.y, x.z}), (std::array{0.0f, 1.0f, 2.0f}));
    EXPECT_EQ((std::array{y.x, y.y, y.z}), (std::array{4.0f, 5.0f, 6.0f}));
    EXPECT_EQ((std::array{p.x, p.y, p.z}), (std::array{12.0f, 13.0f, 14.0f}));

    matrix.setPosition({-1.0f, -2.0f, -3.0f});
    for (int k = 0; k < 16; ++k) {
        const float expected = k == 12 ? -1.0f : k == 13 ? -2.0f : k == 14 ? -3.0f : float(k);
        EXPECT_EQ(matrix.m[k], expected) << "m" << k;
    }
}

// Column-major: A(i,k) = 4k + i, so (A x A)(i,j) = sum_k (4k + i)(4j + k)
// = 56 + 6i + 96j + 16ij.
TEST(Matrix4, MultiplyWithItselfAsOther) {
    Matrix4 matrix;
    for (int k = 0; k < 16; ++k) matrix.m[k] = float(k);
    matrix.multiply(matrix);
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(matrix.m[4 * j + i], float(56 + 6 * i + 96 * j + 16 * i * j))
                << "row " << i << " column " << j;
}

// this = this x other: the factor multiplied in last moves a point first.
TEST(Matrix4, LastFactorActsFirst) {
    Matrix4 turnedThenMoved = identity();
    turnedThenMoved.rotate(0, 0, 90);
    turnedThenMoved.translate(10, 0, 0);
    // The point is moved by (10, 0) first, then turned: x goes to (cos, sin).
    const Vector3 p = turnedThenMoved.position();
    EXPECT_EQ(bits(p.x), bits(float(10.0 * double(COS_90))));
    EXPECT_EQ(p.y, 10.0f);
    EXPECT_EQ(bits(p.z), bits(0.0f));

    Matrix4 movedThenTurned = identity();
    movedThenTurned.translate(10, 0, 0);
    movedThenTurned.rotate(0, 0, 90);
    const Vector3 q = movedThenTurned.position();
    EXPECT_EQ((std::array{q.x, q.y, q.z}), (std::array{10.0f, 0.0f, 0.0f}));
}

// rotate(ax, ay, az) = this x Rx x Ry x Rz. With e = cos 90 (not 0):
// Rx x Ry has columns (e, 1, -e), (0, e, 1), (1, -e, e*e).
TEST(Matrix4, RotateAppliesXThenYThenZOnTheRight) {
    const float e = COS_90;
    Matrix4 expected = identity();
    const float columns[3][3] = {
        {e, 1.0f, -e}, {0.0f, e, 1.0f}, {1.0f, -e, float(double(e) * double(e))}};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) expected.m[4 * j + i] = columns[j][i];

    Matrix4 matrix = identity();
    matrix.rotate(90, 90, 0);
    expectBits(matrix, expected);
}

// The four products are summed in double and rounded once: 1 + 2^-24 + 2^-24
// is 1 + 2^-23, where a single-precision sum would round back to 1 twice.
TEST(Matrix4, MultiplySumsInDoubleAndRoundsOnce) {
    const float half_ulp = std::ldexp(1.0f, -24);
    Matrix4 a = identity();
    a.m[4] = half_ulp;  // row 0, column 1
    a.m[8] = half_ulp;  // row 0, column 2
    Matrix4 b = identity();
    b.m[1] = 1.0f;  // column 0 = (1, 1, 1, 0)
    b.m[2] = 1.0f;
    a.multiply(b);
    EXPECT_EQ(a.m[0], std::nextafter(1.0f, 2.0f));
}

TEST(Matrix4, TranslateTurnTranslateBackAboutTheCentre) {
    Matrix4 matrix = identity();
    matrix.translate(24, 24, 0);
    matrix.rotate(0, 0, 180);
    matrix.translate(-24, -24, 0);
    const Vector3 p = matrix.position();
    EXPECT_EQ(bits(p.x), bits(48.0f));
    EXPECT_EQ(bits(p.y), bits(48.0f));
    EXPECT_EQ(bits(p.z), bits(0.0f));
}

TEST(Matrix4, TranslateAndBackIsTheIdentity) {
    Matrix4 matrix = identity();
    matrix.translate(24, 24, 0);
    matrix.translate(-24, -24, 0);
    expectBits(matrix, identity());
}

TEST(Matrix4, RotateByZeroTouchesNothing) {
    Matrix4 matrix;
    for (int k = 0; k < 16; ++k) matrix.m[k] = float(k) * 0.37f - 2.0f;
    matrix.m[3] = -0.0f;
    matrix.m[7] = std::numeric_limits<float>::quiet_NaN();
    Matrix4 before = matrix;
    matrix.rotate(0, 0, 0);
    EXPECT_EQ(std::memcmp(&matrix, &before, sizeof matrix), 0);
}

}  // namespace
