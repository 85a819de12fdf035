// Numbers as integers: the clamped truncations that subscripts, field
// numbers, the integer conversions of printf and the builtins take.
#pragma once

#include <cstdint>

// Truncation toward zero, clamped: d >= 2^63 gives 2^63-1, d < -2^63 gives
// -(2^63-1); a NaN gives 0.
std::int64_t double_to_int64(double d);
// For d >= 0, truncation toward zero; d >= 2^64 gives 2^64-1; a NaN gives 0.
std::uint64_t double_to_uint64(double d);
