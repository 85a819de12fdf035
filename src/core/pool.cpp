/*
 * Handles the slower pool work: starting chunks, passing large blocks to the platform allocator
 * and moving blocks between sizes. Each allocation path ends in a block or in out_of_memory, so
 * callers need no null check. Chunks themselves are not given back.
 */
#include "core/pool.h"

#include <cstring>

#include "core/diagnostics.h"
#include "core/exit.h"
#include "core/globals.h"

namespace {
void *c_allocate(std::size_t size) {
    return std::malloc(size);
}
void c_release(void *block) {
    std::free(block);
}
void *c_reallocate(void *block, std::size_t size) {
    return std::realloc(block, size);
}
} // namespace

const PlatformAllocator c_library_allocator = {c_allocate, c_release, c_reallocate};

constinit SizeClassPool process_pool{c_library_allocator};

void *SizeClassPool::alloc_large(std::size_t g) {
    void *block = platform_->allocate(g * granule);
    if (!block)
        out_of_memory();
    return block;
}

// Reached with fewer than g granules left, so the tail is at most 15 and free puts it on a list:
// with 5 left and g = 9, list 5 gains 40 bytes.
void *SizeClassPool::alloc_from_new_chunk(std::size_t g) {
    // The old chunk's tail becomes one free block of its own size, so nothing
    // is lost when a request does not fit.
    if (chunk_remaining_ > 0)
        free(chunk_next_, chunk_remaining_ * granule);
    char *chunk = static_cast<char *>(platform_->allocate(chunk_bytes));
    if (chunk) {
        chunk_next_ = chunk;
        chunk_remaining_ = chunk_granules;
        return carve(g);
    }
    // The old tail is already on a free list, so keeping its position would hand out the same
    // bytes twice.
    chunk_next_ = nullptr;
    chunk_remaining_ = 0;
    void *block = platform_->allocate(g * granule);
    if (!block)
        out_of_memory();
    return block;
}

void *SizeClassPool::resize(void *p, std::size_t old_size, std::size_t new_size) {
    if (old_size > largest_pooled && new_size > largest_pooled) {
        void *q = platform_->reallocate(p, granules_for(new_size) * granule);
        if (!q)
            out_of_memory();
        return q;
    }
    void *q = alloc(new_size);
    // The copy must precede free, which overwrites the start of p with a list link.
    std::memcpy(q, p, old_size < new_size ? old_size : new_size);
    free(p, old_size);
    return q;
}

void out_of_memory() {
    if (in_runtime)
        report_runtime_error("%s", "out of memory");
    report_compile_error("%s", "out of memory");
    exit_process(2);
}
