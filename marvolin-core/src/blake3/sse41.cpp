// SSE4.1 kernel: one block with the state held as four rows, or the many-input kernel with four
// lanes. Built with -msse4.1 and only called when the CPU has it.
#include <immintrin.h>

#include "blake3/kernels.hpp"
#include "blake3/wide.hpp"

namespace marvolin::blake3_detail {

namespace {

inline __m128i add(__m128i a, __m128i b) {
    return _mm_add_epi32(a, b);
}
inline __m128i xor_(__m128i a, __m128i b) {
    return _mm_xor_si128(a, b);
}
// Rotations by whole bytes are a byte shuffle within each word.
inline __m128i rotr16(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
inline __m128i rotr8(__m128i x) {
    return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
inline __m128i rotr12(__m128i x) {
    return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
}
inline __m128i rotr7(__m128i x) {
    return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
}

// The message word goes in first: it is ready long before B.
inline void g(__m128i& a, __m128i& b, __m128i& c, __m128i& d, __m128i mx, __m128i my) {
    a = add(add(a, mx), b);
    d = rotr16(xor_(d, a));
    c = add(c, d);
    b = rotr12(xor_(b, c));
    a = add(add(a, my), b);
    d = rotr8(xor_(d, a));
    c = add(c, d);
    b = rotr7(xor_(b, c));
}

// --- One block, rows of the 4x4 state ------------------------------------------------------

// Lanes 0-1 from A and 2-3 from B, chosen by IMM as with _MM_SHUFFLE.
template <int imm>
inline __m128i shuffle2(__m128i a, __m128i b) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), imm));
}

// The message as four rows of four words. Each round takes its G inputs from the even and odd
// words, then the words are permuted for the next round.
struct MessageRows {
    __m128i q0, q1, q2, q3;

    __m128i column_x() const { return shuffle2<_MM_SHUFFLE(2, 0, 2, 0)>(q0, q1); }
    __m128i column_y() const { return shuffle2<_MM_SHUFFLE(3, 1, 3, 1)>(q0, q1); }
    __m128i diagonal_x() const { return shuffle2<_MM_SHUFFLE(2, 0, 2, 0)>(q2, q3); }
    __m128i diagonal_y() const { return shuffle2<_MM_SHUFFLE(3, 1, 3, 1)>(q2, q3); }

    // Word I becomes old word P[I], P = 2 6 3 10 | 7 0 4 13 | 1 11 12 5 | 9 14 15 8.
    void permute() {
        __m128i m2_m3_m6_m6 = shuffle2<_MM_SHUFFLE(2, 2, 3, 2)>(q0, q1);
        __m128i n0 = _mm_blend_epi16(_mm_shuffle_epi32(m2_m3_m6_m6, _MM_SHUFFLE(3, 1, 2, 0)),
                                     _mm_shuffle_epi32(q2, _MM_SHUFFLE(2, 2, 2, 2)), 0xC0);
        __m128i m7_m4_m0_m0 = shuffle2<_MM_SHUFFLE(0, 0, 0, 3)>(q1, q0);
        __m128i n1 = _mm_blend_epi16(_mm_shuffle_epi32(m7_m4_m0_m0, _MM_SHUFFLE(3, 1, 2, 0)),
                                     _mm_shuffle_epi32(q3, _MM_SHUFFLE(1, 1, 1, 1)), 0xC0);
        __m128i m1_m1_m11_m11 = shuffle2<_MM_SHUFFLE(3, 3, 1, 1)>(q0, q2);
        __m128i m12_m12_m5_m5 = shuffle2<_MM_SHUFFLE(1, 1, 0, 0)>(q3, q1);
        __m128i n2 = shuffle2<_MM_SHUFFLE(2, 0, 2, 0)>(m1_m1_m11_m11, m12_m12_m5_m5);
        __m128i m9_m8_m14_m15 = shuffle2<_MM_SHUFFLE(3, 2, 0, 1)>(q2, q3);
        __m128i n3 = _mm_shuffle_epi32(m9_m8_m14_m15, _MM_SHUFFLE(1, 3, 2, 0));
        q0 = n0;
        q1 = n1;
        q2 = n2;
        q3 = n3;
    }
};

}  // namespace

void compress_sse41(const std::uint32_t cv[8], const std::uint8_t block[block_len],
                    std::uint8_t len, std::uint64_t counter, std::uint8_t flags,
                    std::uint32_t out[16]) {
    MessageRows m{_mm_loadu_si128(reinterpret_cast<const __m128i*>(block)),
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16)),
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 32)),
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 48))};
    const __m128i cv_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv));
    const __m128i cv_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cv + 4));
    __m128i row0 = cv_lo;
    __m128i row1 = cv_hi;
    __m128i row2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(iv));
    __m128i row3 =
        _mm_setr_epi32(static_cast<int>(counter), static_cast<int>(counter >> 32), len, flags);
    for (int r = 0; r < rounds; ++r) {
        if (r > 0) {
            m.permute();
        }
        g(row0, row1, row2, row3, m.column_x(), m.column_y());
        // Rotate rows 1-3 so that the diagonals line up as columns, and back afterwards.
        row1 = _mm_shuffle_epi32(row1, _MM_SHUFFLE(0, 3, 2, 1));
        row2 = _mm_shuffle_epi32(row2, _MM_SHUFFLE(1, 0, 3, 2));
        row3 = _mm_shuffle_epi32(row3, _MM_SHUFFLE(2, 1, 0, 3));
        g(row0, row1, row2, row3, m.diagonal_x(), m.diagonal_y());
        row1 = _mm_shuffle_epi32(row1, _MM_SHUFFLE(2, 1, 0, 3));
        row2 = _mm_shuffle_epi32(row2, _MM_SHUFFLE(1, 0, 3, 2));
        row3 = _mm_shuffle_epi32(row3, _MM_SHUFFLE(0, 3, 2, 1));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), xor_(row0, row2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), xor_(row1, row3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), xor_(row2, cv_lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), xor_(row3, cv_hi));
}

void hash_many_sse41(const ManyArgs& args) {
    hash_many_wide<4>(args,
                      [](const ManyArgs& rest) { hash_many_one_by_one(rest, compress_sse41); });
}

}  // namespace marvolin::blake3_detail
