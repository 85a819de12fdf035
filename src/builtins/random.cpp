#include "builtins/random.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>

Cell random_seed = {C_DOUBLE, 0, nullptr, 1.0};

namespace {

// The generator takes the seed modulo 2^64 (keeping its sign), truncated
// toward zero, and uses its low 32 bits. A NaN or an infinity has no such
// value and seeds with 0.
unsigned seed_bits(double seed) {
    double r = std::fmod(seed, 18446744073709551616.0);
    if (std::isnan(r)) return 0;
    std::uint64_t magnitude = static_cast<std::uint64_t>(r < 0 ? -r : r);
    std::uint64_t bits = r < 0 ? ~magnitude + 1 : magnitude;
    return static_cast<unsigned>(bits & 0xffffffffu);
}

}  // namespace

void seed_random(double seed) {
    cell_release(&random_seed);
    random_seed.type = C_DOUBLE;
    random_seed.dval = seed;
    srandom(seed_bits(seed));
}

void seed_random_from_clock() { seed_random(static_cast<double>(std::time(nullptr))); }
