// The shortest decimal text of a double that reads back to the same value,
// in the form std::to_chars(first, last, value) gives it, on every platform
// (some C++ libraries lack the floating-point to_chars).
//
// Form: the fewest significant digits that read back exactly (of those, the
// nearest to the value), written in fixed notation ("0.001", "123.25") or in
// scientific notation with a signed exponent of at least two digits
// ("1e-04", "2.5e+22"), whichever is shorter, fixed on a tie. Fixed notation
// of an integer longer than its digits shows the value's exact digits
// ("123456789012345683968"). Zero is "0" or "-0"; infinities "inf" and
// "-inf"; NaNs "nan" or "-nan".
#pragma once

#include <string>

// Appends the text of value to out.
void appendShortestDouble(std::string& out, double value);
