#include "core/integer.h"

#include <cstdint>

namespace {
constexpr double two_to_63 = 9223372036854775808.0;
constexpr double two_to_64 = 18446744073709551616.0;
} // namespace

std::int64_t double_to_int64(double d) {
    if (d != d)
        return 0;
    if (d >= two_to_63)
        return INT64_MAX;
    if (d < 0 && -d > two_to_63)
        return -INT64_MAX;
    return static_cast<std::int64_t>(d);
}

std::uint64_t double_to_uint64(double d) {
    if (d != d)
        return 0;
    if (d >= two_to_64)
        return UINT64_MAX;
    // A negative number has no unsigned value; it is taken as the two's
    // complement of its truncation, so -1 gives 2^64-1.
    if (d < 0)
        return static_cast<std::uint64_t>(double_to_int64(d));
    return static_cast<std::uint64_t>(d);
}
