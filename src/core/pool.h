// Size-class memory pools for the many small objects of a run (strings, cells,
// symbol nodes, array nodes, code blocks). Blocks carry no header: the caller
// passes the size back when it frees, and a free block is only the link of its
// class's free list. Small allocation and freeing are a list pop or push, or a
// pointer bump in the current chunk; blocks above 128 bytes go to malloc.
//
// With KESH_POOL_MALLOC defined (the sanitizer build) pool_alloc, pool_free and
// pool_resize hand every block to malloc, free and realloc, so that the
// sanitizers see each one. The pool algorithm itself, SizeClassPool, is built
// in every configuration and can be driven directly by tests.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

// The fatal report when the platform allocator is exhausted: a run-time error
// (with the input-position trailer) while the program runs, a compile error
// before that; either way the process ends with status 2.
[[noreturn]] void out_of_memory();

// The platform allocator behind a pool, replaceable so that tests can watch
// the requests and make them fail.
struct PlatformAllocator {
    void *(*allocate)(std::size_t size);
    void (*release)(void *block);
    void *(*reallocate)(void *block, std::size_t size);
};

// The C library's malloc, free and realloc.
extern const PlatformAllocator c_library_allocator;

class SizeClassPool {
  public:
    static constexpr std::size_t granule = 8;
    static constexpr std::size_t class_count = 16;
    static constexpr std::size_t largest_pooled = granule * class_count; // 128
    static constexpr std::size_t chunk_bytes = 2048;
    static constexpr std::size_t chunk_granules = chunk_bytes / granule; // 256

    // Granules used by a request of n bytes: n rounded up to a multiple of 8.
    static constexpr std::size_t granules_for(std::size_t n) { return (n + granule - 1) / granule; }

    explicit constexpr SizeClassPool(const PlatformAllocator &platform) : platform_(&platform) {}
    SizeClassPool(const SizeClassPool &) = delete;
    SizeClassPool &operator=(const SizeClassPool &) = delete;

    // A block of at least n bytes (n >= 1); never fails to return.
    void *alloc(std::size_t n) {
        std::size_t g = granules_for(n);
        if (g > class_count)
            return alloc_large(g);
        g += (g == 0); // a zero-byte request still gets a distinct block
        if (FreeBlock *block = free_lists_[g]) {
            free_lists_[g] = block->next;
            return block;
        }
        if (chunk_remaining_ >= g)
            return carve(g);
        return alloc_from_new_chunk(g);
    }

    // n must give the granule count the block was allocated with.
    void free(void *p, std::size_t n) {
        std::size_t g = granules_for(n);
        if (g > class_count) {
            platform_->release(p);
            return;
        }
        g += (g == 0);
        free_lists_[g] = new (p) FreeBlock{free_lists_[g]};
    }

    // A block of new_size bytes holding the first min(old_size, new_size)
    // bytes of p; p is given up.
    void *resize(void *p, std::size_t old_size, std::size_t new_size);

    // Granules left in the current chunk (0 before the first chunk).
    std::size_t chunk_remaining() const { return chunk_remaining_; }

  private:
    struct FreeBlock {
        FreeBlock *next;
    };

    void *carve(std::size_t g) {
        char *block = chunk_next_;
        chunk_next_ += g * granule;
        chunk_remaining_ -= g;
        return block;
    }
    void *alloc_large(std::size_t g);
    void *alloc_from_new_chunk(std::size_t g);

    const PlatformAllocator *platform_;
    FreeBlock *free_lists_[class_count + 1] = {}; // index = granule count; 0 unused
    char *chunk_next_ = nullptr;
    std::size_t chunk_remaining_ = 0;
};

// The pool that serves the whole process.
extern SizeClassPool process_pool;

#ifdef KESH_POOL_MALLOC

inline void *pool_alloc(std::size_t n) {
    void *p = std::malloc(n ? n : 1);
    if (!p)
        out_of_memory();
    return p;
}
inline void pool_free(void *p, std::size_t) {
    std::free(p);
}
inline void *pool_resize(void *p, std::size_t, std::size_t new_size) {
    void *q = std::realloc(p, new_size ? new_size : 1);
    if (!q)
        out_of_memory();
    return q;
}

#else

inline void *pool_alloc(std::size_t n) {
    return process_pool.alloc(n);
}
inline void pool_free(void *p, std::size_t n) {
    process_pool.free(p, n);
}
inline void *pool_resize(void *p, std::size_t old_size, std::size_t new_size) {
    return process_pool.resize(p, old_size, new_size);
}

#endif
