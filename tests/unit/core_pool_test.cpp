#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "core/globals.h"
#include "core/pool.h"

namespace {

// A platform allocator that records every request and can be told to fail.
// The blocks it hands out are freed when the test ends (pools never give
// their chunks back).
struct RecordingAllocator {
    static inline std::vector<std::size_t> requests;
    static inline std::vector<std::pair<void *, std::size_t>> reallocations;
    static inline std::set<void *> live;
    static inline int released = 0;
    static inline int fail_next = 0; // requests still to refuse

    static void reset() {
        for (void *p : live)
            std::free(p);
        live.clear();
        requests.clear();
        reallocations.clear();
        released = 0;
        fail_next = 0;
    }
    static void *allocate(std::size_t size) {
        requests.push_back(size);
        if (fail_next > 0) {
            --fail_next;
            return nullptr;
        }
        void *p = std::malloc(size);
        live.insert(p);
        return p;
    }
    static void release(void *p) {
        ++released;
        live.erase(p);
        std::free(p);
    }
    static void *reallocate(void *p, std::size_t size) {
        reallocations.emplace_back(p, size);
        live.erase(p);
        void *q = std::realloc(p, size);
        live.insert(q);
        return q;
    }
};

const PlatformAllocator recording = {RecordingAllocator::allocate, RecordingAllocator::release,
                                     RecordingAllocator::reallocate};

class CorePool : public ::testing::Test {
  protected:
    void SetUp() override { RecordingAllocator::reset(); }
    void TearDown() override { RecordingAllocator::reset(); }
};

char *bytes(void *p) {
    return static_cast<char *>(p);
}

} // namespace

TEST_F(CorePool, RequestsRoundUpToGranuleClasses) {
    EXPECT_EQ(SizeClassPool::granules_for(1), 1u);
    EXPECT_EQ(SizeClassPool::granules_for(8), 1u);
    EXPECT_EQ(SizeClassPool::granules_for(9), 2u);
    EXPECT_EQ(SizeClassPool::granules_for(128), 16u);
    EXPECT_EQ(SizeClassPool::granules_for(129), 17u);

    SizeClassPool pool(recording);
    // 1 and 8 bytes take one granule each from the chunk: consecutive blocks.
    char *a = bytes(pool.alloc(1));
    char *b = bytes(pool.alloc(8));
    EXPECT_EQ(b - a, 8);
    ASSERT_EQ(RecordingAllocator::requests, std::vector<std::size_t>{2048});
    EXPECT_EQ(pool.chunk_remaining(), 254u);
    // 129 bytes go to the platform, rounded to 136.
    void *large = pool.alloc(129);
    EXPECT_EQ(RecordingAllocator::requests.back(), 136u);
    pool.free(large, 129);
    EXPECT_EQ(RecordingAllocator::released, 1);
}

TEST_F(CorePool, FreedBlockIsReusedByItsClassLastFreedFirst) {
    SizeClassPool pool(recording);
    void *p = pool.alloc(24);
    void *q = pool.alloc(24);
    pool.free(p, 24);
    pool.free(q, 24);
    EXPECT_EQ(pool.alloc(17), q); // same class (3 granules), last freed first
    EXPECT_EQ(pool.alloc(24), p);
    void *r = pool.alloc(16); // class 2 is empty: carved, not one of the above
    EXPECT_NE(r, p);
    EXPECT_NE(r, q);
}

TEST_F(CorePool, ChunkRemainderBecomesAFreeBlockOfItsOwnSize) {
    SizeClassPool pool(recording);
    // Use 251 of the 256 granules of the first chunk, leaving 5.
    char *first = bytes(pool.alloc(128));
    for (int i = 0; i < 14; ++i)
        pool.alloc(128); // 15 * 16 = 240 granules
    pool.alloc(88);      // 11 more: 251
    ASSERT_EQ(pool.chunk_remaining(), 5u);
    // 48 bytes (6 granules) do not fit: a new chunk, the 5 left become class 5.
    char *in_new_chunk = bytes(pool.alloc(48));
    EXPECT_EQ(RecordingAllocator::requests.size(), 2u);
    EXPECT_EQ(pool.chunk_remaining(), 250u);
    char *remainder = bytes(pool.alloc(40));
    EXPECT_EQ(remainder, first + 251 * 8);
    EXPECT_NE(remainder, in_new_chunk);
    EXPECT_EQ(pool.chunk_remaining(), 250u); // came from the free list, not the chunk
}

TEST_F(CorePool, ResizeCopiesIntoANewClassOrReallocates) {
    SizeClassPool pool(recording);
    char *small = bytes(pool.alloc(100));
    for (int i = 0; i < 100; ++i)
        small[i] = static_cast<char>(i);
    char *grown = bytes(pool.resize(small, 100, 200));
    EXPECT_EQ(RecordingAllocator::requests.back(), 200u);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(grown[i], static_cast<char>(i));
    EXPECT_EQ(pool.alloc(97), small); // the old block went to class 13

    char *regrown = bytes(pool.resize(grown, 200, 300));
    ASSERT_EQ(RecordingAllocator::reallocations.size(), 1u);
    EXPECT_EQ(RecordingAllocator::reallocations[0].first, grown);
    EXPECT_EQ(RecordingAllocator::reallocations[0].second, 304u);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(regrown[i], static_cast<char>(i));

    char *shrunk = bytes(pool.resize(regrown, 300, 16)); // back into class 2
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(shrunk[i], static_cast<char>(i));
    EXPECT_EQ(RecordingAllocator::released, 1);
}

TEST_F(CorePool, FailedChunkFallsBackToADirectBlock) {
    SizeClassPool pool(recording);
    pool.alloc(8);
    for (int i = 0; i < 15; ++i)
        pool.alloc(128); // 241 granules used, 15 left
    ASSERT_EQ(pool.chunk_remaining(), 15u);
    RecordingAllocator::fail_next = 1; // the next chunk request fails, then it works again
    char *block = bytes(pool.alloc(128));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(RecordingAllocator::requests, (std::vector<std::size_t>{2048, 2048, 128}));
    EXPECT_EQ(pool.chunk_remaining(), 0u);
    // The old remainder (15 granules) was kept for its class; the direct block
    // joins class 16 when freed.
    void *fifteen = pool.alloc(120);
    EXPECT_NE(fifteen, nullptr);
    pool.free(block, 128);
    EXPECT_EQ(pool.alloc(128), block);
}

using CorePoolDeathTest = CorePool;

TEST_F(CorePoolDeathTest, ExhaustionBeforeRunTimeIsACompileError) {
    SizeClassPool pool(recording);
    RecordingAllocator::fail_next = 1000;
    in_runtime = 0;
    EXPECT_EXIT(pool.alloc(200), ::testing::ExitedWithCode(2),
                "^kesh: line [0-9]+: out of memory\n$");
}

TEST_F(CorePoolDeathTest, ExhaustionAtRunTimeIsARunTimeErrorWithTrailer) {
    SizeClassPool pool(recording);
    RecordingAllocator::fail_next = 1000;
    EXPECT_EXIT(
        {
            in_runtime = 1;
            pool.alloc(16);
        },
        ::testing::ExitedWithCode(2),
        "^kesh: run time error: out of memory\n\tFILENAME=\"\" FNR=0 NR=0\n$");
}

TEST(CorePoolProcess, ProcessPoolServesAndTakesBackBlocks) {
    // In the sanitizer build these are malloc blocks; either way they are
    // usable at their full size and can be resized keeping their contents.
    char *p = static_cast<char *>(pool_alloc(20));
    std::memset(p, 'x', 20);
    p = static_cast<char *>(pool_resize(p, 20, 300));
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(p[i], 'x');
    std::memset(p, 'y', 300);
    pool_free(p, 300);
}
