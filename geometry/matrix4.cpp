#include "geometry/matrix4.h"

#include <cmath>

void Matrix4::fill(float value) {
    for (float& element : m) element = value;
}

void Matrix4::setIdentity() {
    fill(0.0f);
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void Matrix4::multiply(const Matrix4& other) {
    const float* a = m;
    const float* b = other.m;
    float result[16];
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 4; ++i) {
            // Each float product is exact in double; the three additions run
            // left to right in double and the sum is rounded once.
            double sum = double(a[i]) * double(b[4 * j]);
            sum = sum + double(a[4 + i]) * double(b[4 * j + 1]);
            sum = sum + double(a[8 + i]) * double(b[4 * j + 2]);
            sum = sum + double(a[12 + i]) * double(b[4 * j + 3]);
            result[4 * j + i] = static_cast<float>(sum);
        }
    }
    // Copied in only now, so `other` may be this matrix.
    for (int k = 0; k < 16; ++k) m[k] = result[k];
}

void Matrix4::translate(int32_t x, int32_t y, int32_t z) {
    Matrix4 t;
    t.fill(0.0f);
    t.setIdentity();
    t.setPosition({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    multiply(t);
}

namespace {

enum class Axis { X, Y, Z };

// this x R, R the turn by `degrees` about `axis`; degrees is non-zero.
void multiplyRotation(Matrix4& matrix, Axis axis, int32_t degrees) {
    Matrix4 t;
    t.fill(0.0f);
    t.setIdentity();
    // The angle stays in double; only the cosine and sine are rounded.
    const double theta = double(degrees) * double(DEG_TO_RAD);
    const float c = static_cast<float>(std::cos(theta));
    const float s = static_cast<float>(std::sin(theta));
    switch (axis) {
    case Axis::X:
        t.m[5] = c;
        t.m[6] = s;
        t.m[9] = -s;
        t.m[10] = c;
        break;
    case Axis::Y:
        t.m[0] = c;
        t.m[2] = -s;
        t.m[8] = s;
        t.m[10] = c;
        break;
    case Axis::Z:
        t.m[0] = c;
        t.m[1] = s;
        t.m[4] = -s;
        t.m[5] = c;
        break;
    }
    matrix.multiply(t);
}

}  // namespace

void Matrix4::rotate(int32_t ax, int32_t ay, int32_t az) {
    if (ax != 0) multiplyRotation(*this, Axis::X, ax);
    if (ay != 0) multiplyRotation(*this, Axis::Y, ay);
    if (az != 0) multiplyRotation(*this, Axis::Z, az);
}

void Matrix4::setPosition(const Vector3& v) {
    m[12] = v.x;
    m[13] = v.y;
    m[14] = v.z;
}
