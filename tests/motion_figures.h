// The figures tanks and bullets move by, worked out apart from the game.
#pragma once

// The sine and cosine of the motion angles of headings 90, 360 and -3 (3.14
// for pi), each the double nearest to the real value.
inline constexpr double SIN_90 = 0x1.fffff55c67bb1p-1;       // 0.9999996829318346
inline constexpr double COS_90 = 0x1.a181296fadbfbp-11;      // 0.0007963267107332633
inline constexpr double SIN_360 = -0x1.a180fe0f0fda7p-9;     // -0.0031853017931379904
inline constexpr double COS_360 = 0x1.ffff55c68488ep-1;      // 0.9999949269133752
inline constexpr double SIN_MINUS_3 = -0x1.ac84dd417d0f1p-5; // -0.05230944837595242
inline constexpr double COS_MINUS_3 = 0x1.ff4c8d6b72451p-1;  // 0.998630923620235
