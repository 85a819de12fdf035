// Associative arrays on their hot paths: integer subscripts (no text is made
// or hashed), text subscripts, filling from a split, and key lists.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/cell.h"
#include "records/array.h"
#include "records/split.h"

namespace {

// Cell{} zeroes the remaining fields, so the key holds no string and callers can drop it without
// cell_release.
Cell number(double d) {
    Cell c{};
    c.type = C_DOUBLE;
    c.dval = d;
    return c;
}

// The array outlives the timed loop: the first pass inserts the n elements, and later passes find
// them again, so long runs measure mostly hits.
void BM_ArrayIntegerSubscripts(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    AssocArray *a = array_new();
    for (auto _ : state) {
        for (int k = 0; k < n; k++) {
            Cell key = number(k);
            // The result is written through unchecked; this relies on a lookup with true giving a
            // cell even for a new key.
            Cell *c = array_lookup(a, &key, true);
            c->type = C_DOUBLE;
            c->dval = k;
        }
        for (int k = 0; k < n; k++) {
            Cell key = number(k);
            benchmark::DoNotOptimize(array_lookup(a, &key, false));
        }
    }
    // Each pass makes two lookups per key, so n = 1000 counts as 2000 items.
    state.SetItemsProcessed(state.iterations() * 2 * n);
    array_empty(a);
}
BENCHMARK(BM_ArrayIntegerSubscripts)->Arg(1000)->Arg(100000);

void BM_ArrayTextSubscripts(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<Cell> keys(n);
    for (int k = 0; k < n; k++) {
        std::string s = "key";
        s += std::to_string(k);
        keys[k].type = C_STRING;
        // Each key cell owns its string for the whole run, so no text is built while timing; the
        // loop after array_empty releases them.
        keys[k].ptr = string_from_bytes(s.data(), s.size());
    }
    AssocArray *a = array_new();
    for (auto _ : state) {
        for (Cell &key : keys)
            array_lookup(a, &key, true);
        for (Cell &key : keys)
            benchmark::DoNotOptimize(array_lookup(a, &key, false));
    }
    state.SetItemsProcessed(state.iterations() * 2 * n);
    array_empty(a);
    for (Cell &key : keys)
        cell_release(&key);
}
BENCHMARK(BM_ArrayTextSubscripts)->Arg(1000)->Arg(100000);

// The subject is "field " twenty times, 120 bytes ending in a blank. Splitting is timed together
// with filling, and the same array is refilled on each pass.
void BM_ArrayFillFromSplit(benchmark::State &state) {
    std::string text;
    for (int k = 0; k < 20; k++)
        text += "field ";
    AssocArray *a = array_new();
    for (auto _ : state)
        array_fill_from_split(a, space_split(text.data(), text.size()));
    state.SetItemsProcessed(state.iterations() * 20);
    array_empty(a);
}
BENCHMARK(BM_ArrayFillFromSplit);

void BM_ArrayKeyList(benchmark::State &state) {
    AssocArray *a = array_new();
    for (int k = 0; k < 10000; k++) {
        Cell key = number(k);
        array_lookup(a, &key, true);
    }
    for (auto _ : state) {
        uint32_t n = 0;
        // The call sets n, which the release needs along with the list. Releasing inside the loop
        // keeps lists from piling up.
        SharedString **keys = array_key_list(a, &n);
        array_key_list_release(keys, n);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
    array_empty(a);
}
BENCHMARK(BM_ArrayKeyList);

} // namespace

BENCHMARK_MAIN();
