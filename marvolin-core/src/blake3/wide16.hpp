// The sixteen-lane kernel, written once with the compiler's generic vectors: sixteen inputs
// side by side, one per 32-bit lane. avx512.cpp builds it for AVX-512F+VL, where each vector
// is one register; built for any other x86-64 target it gives the same results more slowly,
// which lets the tests check its logic on CPUs without AVX-512.
//
// Include it from one source file per instruction set only; like kernels.hpp, everything here
// has internal linkage. The byte loads assume a little-endian CPU.
#pragma once

#include <cstring>

#include "blake3/kernels.hpp"

// Built without AVX-512, the compiler warns that these vectors would be passed in memory: only
// between functions of this file, so no interface changes.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wpsabi"

namespace marvolin::blake3_detail {

namespace {

using Lanes16 = std::uint32_t __attribute__((ext_vector_type(16)));

constexpr std::size_t wide16_lanes = 16;

template <int N>
inline Lanes16 rotr16x(Lanes16 x) {
    return (x >> N) | (x << (32 - N));
}

inline void g16(Lanes16& a, Lanes16& b, Lanes16& c, Lanes16& d, Lanes16 mx, Lanes16 my) {
    a = a + mx + b;
    d = rotr16x<16>(d ^ a);
    c = c + d;
    b = rotr16x<12>(b ^ c);
    a = a + my + b;
    d = rotr16x<8>(d ^ a);
    c = c + d;
    b = rotr16x<7>(b ^ c);
}

// One step of the transpose: rows K and K + 8 interleave into rows 2K and 2K + 1. Four steps
// turn the rows into columns: each one rotates the four row bits and four column bits of
// every element's position left by one.
inline void zip_rows(Lanes16 r[16]) {
    Lanes16 out[16];
    for (int k = 0; k < 8; ++k) {
        out[2 * k] = __builtin_shufflevector(r[k], r[k + 8], 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5,
                                             21, 6, 22, 7, 23);
        out[2 * k + 1] = __builtin_shufflevector(r[k], r[k + 8], 8, 24, 9, 25, 10, 26, 11, 27, 12,
                                                 28, 13, 29, 14, 30, 15, 31);
    }
    for (int k = 0; k < 16; ++k) {
        r[k] = out[k];
    }
}

// Rows R[0..15] become columns: afterwards R[i] holds word i of each of the sixteen rows.
inline void transpose16(Lanes16 r[16]) {
    zip_rows(r);
    zip_rows(r);
    zip_rows(r);
    zip_rows(r);
}

inline void rounds16(Lanes16 v[16], const Lanes16 m[16]) {
#pragma clang loop unroll(full)
    for (int r = 0; r < rounds; ++r) {
        const std::uint8_t* s = schedule.word[r];
        g16(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
        g16(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
        g16(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
        g16(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
        g16(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
        g16(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
        g16(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
        g16(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
    }
}

inline Lanes16 splat16(std::uint32_t w) {
    return Lanes16(w);
}

// The first sixteen inputs of ARGS.
inline void hash16(const ManyArgs& args) {
    const std::size_t stride = args.blocks * block_len;
    Lanes16 counter_lo;
    Lanes16 counter_hi;
    for (std::size_t lane = 0; lane < wide16_lanes; ++lane) {
        std::uint64_t c = args.counter + (args.increment_counter ? lane : 0);
        counter_lo[lane] = static_cast<std::uint32_t>(c);
        counter_hi[lane] = static_cast<std::uint32_t>(c >> 32);
    }
    Lanes16 h[8];
    for (int i = 0; i < 8; ++i) {
        h[i] = splat16(args.key[i]);
    }
    for (std::size_t b = 0; b < args.blocks; ++b) {
        const std::uint8_t* block = args.input + b * block_len;
        // Sixteen streams far apart are too many for the hardware prefetcher: ask for the same
        // block of the next group now.
        for (std::size_t lane = 0; lane < wide16_lanes; ++lane) {
            __builtin_prefetch(block + (wide16_lanes + lane) * stride);
        }
        Lanes16 m[16];
        for (std::size_t lane = 0; lane < wide16_lanes; ++lane) {
            std::memcpy(&m[lane], block + lane * stride, sizeof(Lanes16));
        }
        transpose16(m);
        Lanes16 v[16] = {
            h[0],
            h[1],
            h[2],
            h[3],
            h[4],
            h[5],
            h[6],
            h[7],
            splat16(iv[0]),
            splat16(iv[1]),
            splat16(iv[2]),
            splat16(iv[3]),
            counter_lo,
            counter_hi,
            splat16(block_len),
            splat16(block_flags(args, b)),
        };
        rounds16(v, m);
        for (int i = 0; i < 8; ++i) {
            h[i] = v[i] ^ v[i + 8];
        }
    }
    // h[w] holds word w of every lane; turn that into one chaining value per lane.
    Lanes16 out[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]};
    transpose16(out);
    for (std::size_t lane = 0; lane < wide16_lanes; ++lane) {
        std::memcpy(args.out + lane * cv_len, &out[lane], cv_len);
    }
}

// Groups of sixteen here, whatever is left through REST.
inline void hash_many_wide16(const ManyArgs& args, HashManyFn rest) {
    ManyArgs left = args;
    while (left.count >= wide16_lanes) {
        hash16(left);
        left = skip_inputs(left, wide16_lanes);
    }
    if (left.count > 0) {
        rest(left);
    }
}

}  // namespace

}  // namespace marvolin::blake3_detail

#pragma clang diagnostic pop
