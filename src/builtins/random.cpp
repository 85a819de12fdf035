#include "builtins/random.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "builtins/handlers.h"

Cell random_seed = {C_DOUBLE, 0, nullptr, 1.0};

namespace {

// The generator takes the seed modulo 2^64 (keeping its sign), truncated
// toward zero, and uses its low 32 bits. A NaN or an infinity has no such
// value and seeds with 0.
unsigned seed_bits(double seed) {
    double r = std::fmod(seed, 18446744073709551616.0);
    if (std::isnan(r))
        return 0;
    std::uint64_t magnitude = static_cast<std::uint64_t>(r < 0 ? -r : r);
    std::uint64_t bits = r < 0 ? ~magnitude + 1 : magnitude;
    return static_cast<unsigned>(bits & 0xffffffffu);
}

} // namespace

void seed_random(double seed) {
    cell_release(&random_seed);
    random_seed.type = C_DOUBLE;
    random_seed.dval = seed;
    srandom(seed_bits(seed));
}

void seed_random_from_clock() {
    seed_random(static_cast<double>(std::time(nullptr)));
}

// srand([x]): the previous seed is the result; the new seed is x, or the
// clock without an argument.
Cell *bi_srand(Cell *sp) {
    int argc = sp->type;
    Cell *result = sp - argc;
    Cell previous;
    cellcpy(&previous, &random_seed);
    if (argc == 0) {
        seed_random_from_clock();
    } else {
        to_number(result);
        seed_random(result->dval);
    }
    *result = previous;
    return result;
}

// rand(): the next value of the generator divided by 2^31 - 1, so 0 and 1
// are both possible. Pushed above the stack top, since rand has no argument.
Cell *bi_rand(Cell *sp) {
    ++sp;
    sp->type = C_DOUBLE;
    sp->dval = static_cast<double>(random()) / 2147483647.0;
    return sp;
}
