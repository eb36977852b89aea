#include "geometry/sin_cos.h"

#include <cmath>

// The value is worked out in double-double arithmetic (an unevaluated sum
// hi + lo carrying about 106 bits) and rounded to double once at the end:
// x is brought into [-pi/4, pi/4] by the nearest multiple k of pi/2 (pi/2
// held to 160 bits, so k * pi/2 is exact enough for every |x| up to the
// limit), then both Taylor series run until their terms fall below 2^-110 of
// the reduced angle. Only the basic operations are used, each rounded where
// it is written (this file is built without multiply-add contraction), and
// those are the same on every IEEE platform.

namespace {

struct Dd {
    double hi;
    double lo;
};

// pi/2 = PIO2_1 + PIO2_2 + PIO2_3 to within 6e-50.
constexpr double PIO2_1 = 0x1.921fb54442d18p+0;
constexpr double PIO2_2 = 0x1.1a62633145c07p-54;
constexpr double PIO2_3 = -0x1.f1976b7ed8fbcp-110;
constexpr double TERM_LIMIT = 0x1p-110;
constexpr int MAX_TERMS = 60;

// a + b exactly, for |a| >= |b| or a == 0.
Dd quickTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// a + b exactly.
Dd twoSum(double a, double b) {
    const double s = a + b;
    const double v = s - a;
    return {s, (a - (s - v)) + (b - v)};
}

// a * b exactly (Dekker's product with Veltkamp's split; no fused multiply-add needed).
Dd twoProduct(double a, double b) {
    constexpr double SPLITTER = 134217729.0;  // 2^27 + 1
    const double p = a * b;
    const double ta = SPLITTER * a;
    const double aHi = ta - (ta - a);
    const double aLo = a - aHi;
    const double tb = SPLITTER * b;
    const double bHi = tb - (tb - b);
    const double bLo = b - bHi;
    return {p, ((aHi * bHi - p) + aHi * bLo + aLo * bHi) + aLo * bLo};
}

Dd add(Dd a, Dd b) {
    Dd s = twoSum(a.hi, b.hi);
    const Dd t = twoSum(a.lo, b.lo);
    s = quickTwoSum(s.hi, s.lo + t.hi);
    return quickTwoSum(s.hi, s.lo + t.lo);
}

Dd negate(Dd a) {
    return {-a.hi, -a.lo};
}

Dd multiply(Dd a, Dd b) {
    const Dd p = twoProduct(a.hi, b.hi);
    return quickTwoSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

Dd divide(Dd a, double d) {
    const double q1 = a.hi / d;
    const Dd p = twoProduct(q1, d);
    const Dd rest = add(a, negate(p));
    return quickTwoSum(q1, (rest.hi + rest.lo) / d);
}

// x - k * pi/2.
Dd reduce(double x, double k) {
    Dd r = twoSum(x, -twoProduct(k, PIO2_1).hi);
    r = add(r, {-twoProduct(k, PIO2_1).lo, 0});
    r = add(r, negate(twoProduct(k, PIO2_2)));
    return add(r, {-(k * PIO2_3), 0});
}

// sin r and cos r for |r| <= about pi/4.
void taylor(Dd r, Dd* sine, Dd* cosine) {
    Dd s{0, 0};
    Dd c{1, 0};
    Dd term = r;  // r^n / n!, n = 1, 2, ...
    const double limit = std::fabs(r.hi) * TERM_LIMIT;
    for (int n = 1; n < MAX_TERMS && std::fabs(term.hi) > limit; ++n) {
        switch (n % 4) {
        case 0: c = add(c, term); break;
        case 1: s = add(s, term); break;
        case 2: c = add(c, negate(term)); break;
        default: s = add(s, negate(term)); break;
        }
        term = divide(multiply(term, r), n + 1);
    }
    *sine = s;
    *cosine = c;
}

}  // namespace

SinCos sinCos(double x) {
    if (x == 0) return {x, 1.0};  // keeps the sign of a zero
    if (!(std::fabs(x) <= SIN_COS_EXACT_LIMIT)) return {std::sin(x), std::cos(x)};

    const double k = std::nearbyint(x / PIO2_1);
    Dd s;
    Dd c;
    taylor(reduce(x, k), &s, &c);
    // sin(r + q pi/2) and cos(r + q pi/2) for the quadrant q = k mod 4.
    switch (static_cast<int>(std::fmod(k, 4.0) + 4) % 4) {
    case 0: return {s.hi, c.hi};
    case 1: return {c.hi, -s.hi};
    case 2: return {-s.hi, -c.hi};
    default: return {-c.hi, s.hi};
    }
}
