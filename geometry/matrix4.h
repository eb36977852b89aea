// A single-precision 4 x 4 transform matrix and a 3-component vector.
//
// Conventions (binding: they decide which way a sprite turns on screen):
//   - Storage order: column by column, element index = 4 * column + row.
//     m[0..3] is the first column; m[12], m[13], m[14] hold the translation.
//   - Points are column vectors with w = 1:
//       x' = m0*x + m4*y + m8*z  + m12
//       y' = m1*x + m5*y + m9*z  + m13
//       z' = m2*x + m6*y + m10*z + m14
//     so (m0, m1, m2) is the image of the x axis and (m4, m5, m6) that of y.
//   - Multiply order: this = this x other. The factor applied last acts first
//     on a point: after translate(a), rotate(r), translate(b) a point is moved
//     by b first, then turned, then moved by a.
//   - Angle unit: whole degrees, converted with DEG_TO_RAD (pi/180 rounded to
//     single precision). rotate about z sends the x axis to (c, s) and the y
//     axis to (-s, c): counter-clockwise when y points up, clockwise on a
//     screen whose y axis points down.
//   - Rounding: sums of products are formed in double and rounded to single
//     precision once, when stored. These files are built without
//     multiply-add contraction so the order of operations is the one written.
//
// Matrices built from the identity by these operations keep
// m3 = m7 = m11 = 0 and m15 = 1.
#pragma once

#include <cstdint>

#include "gfx/bit_cast.h"

// pi / 180 rounded to single precision (bits 0x3C8EFA35), 1.352e-10 below
// the real value: a 90-degree cosine comes out as 1.2167964e-8, not 0.
inline constexpr float DEG_TO_RAD = 0.0174532923847437f;
static_assert(bitCast<uint32_t>(DEG_TO_RAD) == 0x3C8EFA35u);

struct Vector3 {
    float x;
    float y;
    float z;
};

struct Matrix4 {
    float m[16] = {};

    // Every element becomes `value`.
    void fill(float value);

    // m0 = m5 = m10 = m15 = 1, the other twelve elements 0.
    void setIdentity();

    // this = this x other. Safe when `other` is this matrix.
    void multiply(const Matrix4& other);

    // this = this x T, T the translation by (x, y, z) converted to float.
    void translate(int32_t x, int32_t y, int32_t z);

    // this = this x Rx x Ry x Rz, angles in whole degrees; a factor is
    // multiplied in only when its angle is non-zero, so rotate(0, 0, 0)
    // leaves every element bit for bit unchanged.
    void rotate(int32_t ax, int32_t ay, int32_t az);

    Vector3 xAxis() const { return {m[0], m[1], m[2]}; }
    Vector3 yAxis() const { return {m[4], m[5], m[6]}; }
    Vector3 position() const { return {m[12], m[13], m[14]}; }

    // m12, m13, m14 become v.x, v.y, v.z; nothing else changes.
    void setPosition(const Vector3& v);
};
static_assert(sizeof(Matrix4) == 16 * sizeof(float), "16 floats with nothing between them");
