// The byte masks of CSV scanning: for a block of 64 bytes, where its quotes,
// commas, newlines and CRs are. Both the record reader (records/csv.h) and the
// field splitter (records/split.h) scan by them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Bit j of each mask is set when byte j of a block of 64 is that byte.
struct CsvMasks {
    std::uint64_t quotes;
    std::uint64_t newlines;
    std::uint64_t commas;
    std::uint64_t crs;
};

// The bytes a block's masks are made for.
enum CsvMaskSet : int {
    CSV_RECORD_MASKS, // all four: where records end, and what the splitter keeps
    CSV_FIELD_MASKS,  // quotes, commas, CRs: where fields end
};

// The masks of the (at most 64) bytes at p, of which `available` may be read; the bits
// past them stay clear, and the masks that `set` does not name stay 0. Vectorised
// where the target has SSE2.
template <CsvMaskSet set> inline CsvMasks csv_block_masks(const char *p, std::size_t available) {
    alignas(16) char tail[64];
    if (available < 64) [[unlikely]] {
        std::memset(tail, 0, sizeof tail);
        std::memcpy(tail, p, available);
        p = tail;
    }
    CsvMasks m = {0, 0, 0, 0};
#ifdef __SSE2__
    auto bits = [](__m128i v, char c) {
        return static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(c))));
    };
    for (int j = 0; j < 64; j += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j));
        m.quotes |= static_cast<std::uint64_t>(bits(v, '"')) << j;
        m.commas |= static_cast<std::uint64_t>(bits(v, ',')) << j;
        if constexpr (set == CSV_RECORD_MASKS)
            m.newlines |= static_cast<std::uint64_t>(bits(v, '\n')) << j;
        m.crs |= static_cast<std::uint64_t>(bits(v, '\r')) << j;
    }
#else
    for (int j = 0; j < 64; ++j) {
        m.quotes |= static_cast<std::uint64_t>(p[j] == '"') << j;
        m.commas |= static_cast<std::uint64_t>(p[j] == ',') << j;
        if constexpr (set == CSV_RECORD_MASKS)
            m.newlines |= static_cast<std::uint64_t>(p[j] == '\n') << j;
        m.crs |= static_cast<std::uint64_t>(p[j] == '\r') << j;
    }
#endif
    return m;
}
