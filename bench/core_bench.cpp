// The spine's hot paths: pool blocks, string sharing, number-to-text
// conversion and symbol lookup.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/cell.h"
#include "core/pool.h"
#include "core/symbol.h"

namespace {

void BM_PoolAllocFree(benchmark::State &state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        void *p = pool_alloc(size);
        benchmark::DoNotOptimize(p);
        // The block goes back with the size it was requested with, since pool_free is told the
        // size by its caller.
        pool_free(p, size);
    }
}
BENCHMARK(BM_PoolAllocFree)->Arg(16)->Arg(64)->Arg(128);

void BM_PoolChurn(benchmark::State &state) {
    // Many live blocks of mixed small sizes, freed and taken again.
    std::vector<void *> blocks(1024);
    // Sizes run from 8 to 128 bytes in steps of 8: slot 0 gets 8, slot 15 gets 128 and slot 16
    // starts again at 8.
    for (std::size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = pool_alloc(8 + (i % 16) * 8);
    std::size_t i = 0;
    for (auto _ : state) {
        // The size is derived again from the slot number by the same formula as the fill, so no
        // size table is needed. Slot 17 gives 17 % 16 = 1, hence 16 bytes. All three copies of the
        // formula must agree, or a block would be freed with a wrong size.
        std::size_t size = 8 + (i % 16) * 8;
        pool_free(blocks[i], size);
        blocks[i] = pool_alloc(size);
        benchmark::DoNotOptimize(blocks[i]);
        i = (i + 1) % blocks.size();
    }
    for (std::size_t k = 0; k < blocks.size(); ++k)
        pool_free(blocks[k], 8 + (k % 16) * 8);
}
BENCHMARK(BM_PoolChurn);

void BM_CellCopyString(benchmark::State &state) {
    Cell source{};
    source.type = C_STRING;
    source.ptr = string_from_text("a value of some length");
    for (auto _ : state) {
        // The copy is left uninitialised because cellcpy fills it. It is released on every pass,
        // while source keeps its own string until the loop is over.
        Cell copy;
        cellcpy(&copy, &source);
        benchmark::DoNotOptimize(copy.ptr);
        cell_release(&copy);
    }
    cell_release(&source);
}
BENCHMARK(BM_CellCopyString);

// Converts the values first, first + step, ... (1000 of them, in a cycle).
void to_text_cycle(benchmark::State &state, double first, double step) {
    int i = 0;
    for (auto _ : state) {
        Cell c{};
        c.type = C_DOUBLE;
        // Each value is computed from i rather than by adding to the last one, so rounding errors
        // do not build up. With first 0 and step 12347, i = 2 gives 24694.
        c.dval = first + step * i;
        to_text(&c);
        benchmark::DoNotOptimize(c.ptr);
        cell_release(&c);
        // Wrapping at 1000 bounds the values: the integer run goes no higher than 999 * 12347 =
        // 12334653.
        i = (i + 1) % 1000;
    }
}
void BM_ToTextInteger(benchmark::State &state) {
    to_text_cycle(state, 0, 12347);
}
BENCHMARK(BM_ToTextInteger);
void BM_ToTextFraction(benchmark::State &state) {
    // The values go 0.5, 1.75, 3, 4.25 and so on, so one in four is a whole number.
    to_text_cycle(state, 0.5, 1.25);
}
BENCHMARK(BM_ToTextFraction);

void to_number_of(benchmark::State &state, const char *text) {
    SharedString *s = string_from_text(text);
    for (auto _ : state) {
        Cell c{};
        c.type = C_STRING;
        // Each pass hands the cell a reference of its own, so the one held by s lasts until the
        // release after the loop.
        c.ptr = string_ref(s);
        to_number(&c);
        benchmark::DoNotOptimize(c.dval);
    }
    string_release(s);
}
void BM_ToNumberFraction(benchmark::State &state) {
    to_number_of(state, "12345.5");
}
BENCHMARK(BM_ToNumberFraction);
void BM_ToNumberInteger(benchmark::State &state) {
    to_number_of(state, "  123456");
}
BENCHMARK(BM_ToNumberInteger);

// A field as input gives it, then classified when a comparison needs it.
void BM_ClassifyField(benchmark::State &state) {
    SharedString *s = string_from_text("4711");
    for (auto _ : state) {
        // A new cell on each pass starts as C_MBSTRN again; reusing one would time a cell that was
        // already classified.
        Cell c{};
        c.type = C_MBSTRN;
        // The cell borrows the string without string_ref and is not released, so the single
        // reference is dropped once, after the loop.
        c.ptr = s;
        classify_numeric_string(&c);
        benchmark::DoNotOptimize(c.dval);
    }
    string_release(s);
}
BENCHMARK(BM_ClassifyField);

void BM_SymbolFind(benchmark::State &state) {
    // A program-sized table: 200 names, looked up round-robin.
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i)
        names.push_back("name" + std::to_string(i));
    // Looking every name up once before timing keeps the cost of first lookups out of the result.
    for (const auto &n : names)
        symbol_find(n.c_str());
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(symbol_find(names[i].c_str()));
        i = (i + 1) % names.size();
    }
}
BENCHMARK(BM_SymbolFind);

} // namespace

BENCHMARK_MAIN();
