// The parity search for CSV record ends with 256-bit vectors. This file alone is built
// for AVX2 (see CMakeLists.txt); csv_find_record_end calls it only when the processor
// has AVX2, and it includes nothing that other files build differently.
#include "records/csv.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include "records/csv_parity.h"

namespace {

struct WideMasks {
    static CsvMasks get(const char *p, std::size_t available) {
        alignas(32) char tail[64];
        if (available < 64) [[unlikely]] {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, p, available);
            p = tail;
        }
        __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
        auto bits = [lo, hi](char c) {
            __m256i k = _mm256_set1_epi8(c);
            auto l = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, k)));
            auto h = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, k)));
            return static_cast<std::uint64_t>(h) << 32 | l;
        };
        return CsvMasks{bits('"'), bits('\n'), bits(','), bits('\r')};
    }
};

} // namespace

bool csv_wide_scan_available() {
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
}

ParityResult csv_wide_parity_scan(const char *record, std::size_t length, CsvScan *scan,
                                  std::size_t *end) {
    return parity_scan<WideMasks>(record, length, scan, end);
}

#else

bool csv_wide_scan_available() {
    return false;
}

ParityResult csv_wide_parity_scan(const char *, std::size_t, CsvScan *, std::size_t *) {
    return IRREGULAR;
}

#endif
