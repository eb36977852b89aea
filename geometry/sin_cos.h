// The sine and cosine of a double, correctly rounded, the same on every
// platform.
//
// C libraries differ in the last bit of std::sin and std::cos (one
// desktop library and one WebAssembly library disagree on about one whole
// degree in twenty of the game's motion angles), and the game's positions
// accumulate those bits frame after frame. Everything that moves a tank or a
// bullet goes through sinCos so that a round plays the same everywhere.
#pragma once

struct SinCos {
    double sin;
    double cos;
};

// The sine and cosine of x (radians), each the double nearest to the real
// value, for |x| up to SIN_COS_EXACT_LIMIT; NaN for NaN and infinities.
// Beyond the limit the C library's std::sin and std::cos are returned
// (nothing in the game comes near it). sinCos(-0.0).sin is -0.0.
SinCos sinCos(double x);

inline constexpr double SIN_COS_EXACT_LIMIT = 1 << 20;
