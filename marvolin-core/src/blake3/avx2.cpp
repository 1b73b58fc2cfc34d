// AVX2 kernel: eight inputs side by side, one per 32-bit lane. Built with -mavx2 and only
// called when the CPU has it; fewer than eight inputs go to the SSE4.1 kernel.
#include <immintrin.h>

#include <cstring>

#include "blake3/kernels.hpp"

namespace marvolin::blake3_detail {

namespace {

inline __m256i add(__m256i a, __m256i b) {
    return _mm256_add_epi32(a, b);
}
inline __m256i xor_(__m256i a, __m256i b) {
    return _mm256_xor_si256(a, b);
}
inline __m256i rotr16(__m256i x) {
    return _mm256_shuffle_epi8(
        x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6, 7,
                            4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
inline __m256i rotr8(__m256i x) {
    return _mm256_shuffle_epi8(
        x, _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5, 6,
                            7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
inline __m256i rotr12(__m256i x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}
inline __m256i rotr7(__m256i x) {
    return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

// The message word goes in first: it is ready long before B.
inline void g(__m256i& a, __m256i& b, __m256i& c, __m256i& d, __m256i mx, __m256i my) {
    a = add(add(a, mx), b);
    d = rotr16(xor_(d, a));
    c = add(c, d);
    b = rotr12(xor_(b, c));
    a = add(add(a, my), b);
    d = rotr8(xor_(d, a));
    c = add(c, d);
    b = rotr7(xor_(b, c));
}

// Rows R[0..7] become columns: afterwards R[i] holds word i of each of the eight rows.
inline void transpose8(__m256i r[8]) {
    // Pairs of rows interleaved by word, then by two words: each 128-bit half now holds one
    // word of four rows (rows 0-3 or 4-7), low halves for words 0-3, high halves for 4-7.
    __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
    __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
    __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
    __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
    __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    __m256i w0 = _mm256_unpacklo_epi64(t0, t2);
    __m256i w1 = _mm256_unpackhi_epi64(t0, t2);
    __m256i w2 = _mm256_unpacklo_epi64(t1, t3);
    __m256i w3 = _mm256_unpackhi_epi64(t1, t3);
    __m256i w4 = _mm256_unpacklo_epi64(t4, t6);
    __m256i w5 = _mm256_unpackhi_epi64(t4, t6);
    __m256i w6 = _mm256_unpacklo_epi64(t5, t7);
    __m256i w7 = _mm256_unpackhi_epi64(t5, t7);
    // Join the rows 0-3 half with the rows 4-7 half of the same word.
    r[0] = _mm256_permute2x128_si256(w0, w4, 0x20);
    r[1] = _mm256_permute2x128_si256(w1, w5, 0x20);
    r[2] = _mm256_permute2x128_si256(w2, w6, 0x20);
    r[3] = _mm256_permute2x128_si256(w3, w7, 0x20);
    r[4] = _mm256_permute2x128_si256(w0, w4, 0x31);
    r[5] = _mm256_permute2x128_si256(w1, w5, 0x31);
    r[6] = _mm256_permute2x128_si256(w2, w6, 0x31);
    r[7] = _mm256_permute2x128_si256(w3, w7, 0x31);
}

void load_messages(const std::uint8_t* const in[8], std::size_t offset, __m256i m[16]) {
    for (int half = 0; half < 2; ++half) {
        __m256i* q = m + 8 * half;
        for (int lane = 0; lane < 8; ++lane) {
            q[lane] =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[lane] + offset + 32 * half));
        }
        transpose8(q);
    }
}

void rounds8(__m256i v[16], const __m256i m[16]) {
    // Unrolled, so that the schedule lookups become constants.
#pragma GCC unroll 7
    for (int r = 0; r < rounds; ++r) {
        const std::uint8_t* s = schedule.word[r];
        g(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
        g(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
        g(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
        g(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
        g(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
        g(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
        g(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
        g(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
    }
}

void hash8(const ManyArgs& args) {
    const std::size_t stride = args.blocks * block_len;
    const std::uint8_t* in[8];
    alignas(32) std::uint32_t counter_lo[8];
    alignas(32) std::uint32_t counter_hi[8];
    for (int lane = 0; lane < 8; ++lane) {
        in[lane] = args.input + lane * stride;
        std::uint64_t c = args.counter + (args.increment_counter ? lane : 0);
        counter_lo[lane] = static_cast<std::uint32_t>(c);
        counter_hi[lane] = static_cast<std::uint32_t>(c >> 32);
    }
    __m256i h[8];
    for (int i = 0; i < 8; ++i) {
        h[i] = _mm256_set1_epi32(static_cast<int>(args.key[i]));
    }
    for (std::size_t b = 0; b < args.blocks; ++b) {
        const std::uint8_t flags = block_flags(args, b);
        // The eight inputs are far apart, too many streams for the hardware to prefetch well:
        // ask for the same block of the next group of eight now.
        for (int lane = 0; lane < 8; ++lane) {
            _mm_prefetch(reinterpret_cast<const char*>(in[lane] + 8 * stride + b * block_len),
                         _MM_HINT_T0);
        }
        __m256i m[16];
        load_messages(in, b * block_len, m);
        __m256i v[16] = {
            h[0],
            h[1],
            h[2],
            h[3],
            h[4],
            h[5],
            h[6],
            h[7],
            _mm256_set1_epi32(static_cast<int>(iv[0])),
            _mm256_set1_epi32(static_cast<int>(iv[1])),
            _mm256_set1_epi32(static_cast<int>(iv[2])),
            _mm256_set1_epi32(static_cast<int>(iv[3])),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(counter_lo)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(counter_hi)),
            _mm256_set1_epi32(static_cast<int>(block_len)),
            _mm256_set1_epi32(flags),
        };
        rounds8(v, m);
        for (int i = 0; i < 8; ++i) {
            h[i] = xor_(v[i], v[i + 8]);
        }
    }
    // h[w] holds word w of every lane; turn that back into one chaining value per lane.
    transpose8(h);
    for (int lane = 0; lane < 8; ++lane) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(args.out + lane * cv_len), h[lane]);
    }
}

}  // namespace

void hash_many_avx2(const ManyArgs& args) {
    ManyArgs rest = args;
    while (rest.count >= 8) {
        hash8(rest);
        rest = skip_inputs(rest, 8);
    }
    // A short group of parents costs less as a full group of eight, padded.
    if (rest.count >= 2 && rest.blocks == 1) {
        std::uint8_t input[8 * block_len] = {};
        std::uint8_t out[8 * cv_len];
        std::memcpy(input, rest.input, rest.count * block_len);
        ManyArgs padded = rest;
        padded.input = input;
        padded.out = out;
        hash8(padded);
        std::memcpy(rest.out, out, rest.count * cv_len);
        return;
    }
    hash_many_sse41(rest);
}

}  // namespace marvolin::blake3_detail
