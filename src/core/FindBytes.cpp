/*
 * Searches a block of bytes for a needle, by vector instructions where the CPU has them. findBytes
 * picks the way and findBytesBy settles the empty and the too long needle before any search
 * starts, so the searches below rely on a needle of at least one byte that fits the data. The
 * vector loops stop short of the end of the block and leave the last places to findFrom, which
 * also does the whole search in the plain way. Places are tried from low to high throughout, so
 * each way gives the same first match.
 */
#include "core/FindBytes.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define LV_FIND_X86 1
#endif

namespace lv {

namespace {

// Borrows the caller's bytes. Both anchors are offsets within the needle (0 to size - 1); the
// vector loads stay inside the data only while that holds.
struct Needle {
    const char *bytes;
    qsizetype size;
    qsizetype anchor1;
    qsizetype anchor2;
};

bool matchesAt(const char *at, const Needle &n)
{
    return std::memcmp(at, n.bytes, static_cast<size_t>(n.size)) == 0;
}

// One place after another, for the end of a block and where no vector
// instructions are at hand.
const char *findFrom(const char *data, qsizetype size, qsizetype from, const Needle &n)
{
    for (qsizetype i = from; i + n.size <= size; ++i) {
        // The length is the count of start places left, not of bytes: 10 bytes, a needle of 3 and
        // i = 2 leave 6 places, 2 to 7.
        const void *first = std::memchr(data + i, n.bytes[0], static_cast<size_t>(size - n.size + 1 - i));
        if (!first)
            return nullptr;
        // Jumps to the hit; after a failed compare ++i goes on one byte further, so overlapping
        // starts are not missed.
        i = static_cast<const char *>(first) - data;
        if (matchesAt(data + i, n))
            return data + i;
    }
    return nullptr;
}

#ifdef LV_FIND_X86
// The first of the candidates in mask (bit k: the needle may start at
// at + k) where the whole needle stands.
inline const char *matchIn(const char *at, unsigned mask, const Needle &n)
{
    // Clearing the lowest set bit walks the candidates upwards: mask 0b10100 tries places 2 and 4.
    // The loop's test also keeps zero from __builtin_ctz, which has no defined result for it.
    for (; mask; mask &= mask - 1) {
        const int bit = __builtin_ctz(mask);
        if (matchesAt(at + bit, n))
            return at + bit;
    }
    return nullptr;
}

// The attribute allows AVX2 in this function alone, so it may only be called on a CPU that has it.
__attribute__((target("avx2"))) const char *findAvx2(const char *data, qsizetype size, const Needle &n)
{
    const __m256i a1 = _mm256_set1_epi8(n.bytes[n.anchor1]);
    const __m256i a2 = _mm256_set1_epi8(n.bytes[n.anchor2]);
    qsizetype i = 0;
    // Leaves room for a needle at the last of the 32 places and for both loads. With 100 bytes and
    // a needle of 5, blocks start at 0 and 32; 64 would need 101 bytes, so findFrom goes on from
    // there.
    for (; i + n.size + 32 <= size; i += 32) {
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i + n.anchor1));
        const __m256i b2 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + i + n.anchor2));
        // Bit k is set where both anchors agree for a needle starting at i + k.
        const auto mask = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(b1, a1), _mm256_cmpeq_epi8(b2, a2))));
        if (const char *found = matchIn(data + i, mask, n))
            return found;
    }
    return findFrom(data, size, i, n);
}

// SSE2 belongs to every x86-64 CPU, so this way needs no test at run time.
const char *findSse2(const char *data, qsizetype size, const Needle &n)
{
    const __m128i a1 = _mm_set1_epi8(n.bytes[n.anchor1]);
    const __m128i a2 = _mm_set1_epi8(n.bytes[n.anchor2]);
    qsizetype i = 0;
    for (; i + n.size + 16 <= size; i += 16) {
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + n.anchor1));
        const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + n.anchor2));
        const auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(b1, a1), _mm_cmpeq_epi8(b2, a2))));
        if (const char *found = matchIn(data + i, mask, n))
            return found;
    }
    return findFrom(data, size, i, n);
}

bool haveAvx2()
{
    // Asked once, after the C library's start: the CPU model is read then.
    static const bool have = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return have;
}
#endif

} // namespace

bool findWayAvailable(FindWay way)
{
#ifdef LV_FIND_X86
    return way != FindWay::Avx2 || haveAvx2();
#else
    return way == FindWay::Plain;
#endif
}

const char *findBytesBy(FindWay way, const char *data, qsizetype size, const char *needle,
                        qsizetype needleSize, qsizetype anchor1, qsizetype anchor2)
{
    const Needle n{needle, needleSize, anchor1, anchor2};
    // An empty needle is found at the start, even of empty data.
    if (needleSize <= 0 || size < needleSize)
        return needleSize <= 0 ? data : nullptr;
#ifdef LV_FIND_X86
    // The CPU is not asked here: a caller naming Avx2 itself asks findWayAvailable first.
    if (way == FindWay::Avx2)
        return findAvx2(data, size, n);
    if (way == FindWay::Sse2)
        return findSse2(data, size, n);
#endif
    return findFrom(data, size, 0, n);
}

const char *findBytes(const char *data, qsizetype size, const char *needle, qsizetype needleSize,
                      qsizetype anchor1, qsizetype anchor2)
{
#ifdef LV_FIND_X86
    const FindWay way = haveAvx2() ? FindWay::Avx2 : FindWay::Sse2;
#else
    const FindWay way = FindWay::Plain;
#endif
    return findBytesBy(way, data, size, needle, needleSize, anchor1, anchor2);
}

} // namespace lv
