// The many-input kernel, written once with the compiler's generic vectors: N inputs side by
// side, one per 32-bit lane. sse41.cpp builds it with four lanes, avx2.cpp with eight and
// avx512.cpp with sixteen, where each vector is one register; built for a narrower target it
// gives the same results more slowly, which lets the tests check the sixteen-lane form on CPUs
// without AVX-512.
//
// Include it from one source file per instruction set only; like kernels.hpp, everything here
// has internal linkage. The byte loads assume a little-endian CPU.
#pragma once

#include <algorithm>
#include <cstring>
#include <utility>

#include "blake3/kernels.hpp"

// Built for a narrower target, the compiler warns that wide vectors would be passed in memory:
// only between functions of this file, so no interface changes.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wpsabi"

namespace marvolin::blake3_detail {

namespace {

template <std::size_t N>
using Lanes = std::uint32_t __attribute__((ext_vector_type(N)));

template <int K, std::size_t N>
inline Lanes<N> rotr(Lanes<N> x) {
    return (x >> K) | (x << (32 - K));
}

template <std::size_t N>
inline void g(Lanes<N>& a, Lanes<N>& b, Lanes<N>& c, Lanes<N>& d, Lanes<N> mx, Lanes<N> my) {
    a = a + mx + b;
    d = rotr<16>(d ^ a);
    c = c + d;
    b = rotr<12>(b ^ c);
    a = a + my + b;
    d = rotr<8>(d ^ a);
    c = c + d;
    b = rotr<7>(b ^ c);
}

// The transpose works in log2(N) stages of the unpack instructions every x86 vector width has.
// Stage U pairs rows U apart and splits each into segments of max(4, 2U) words (a 128-bit
// lane for the first two stages, so nothing crosses a lane there); the low output takes the
// segments' first halves of both rows, U words from each in turn, the high output their second
// halves.
constexpr std::size_t unpack_segment(std::size_t u) {
    return u * 2 > 4 ? u * 2 : 4;
}

// Where word I of a stage-U unpack's output comes from, counting the second row's words from N
// on.
constexpr std::size_t unpack_source(std::size_t n, std::size_t u, bool high, std::size_t i) {
    const std::size_t segment = unpack_segment(u);
    const std::size_t start = i / segment * segment;
    const std::size_t unit = i % segment / u;
    const std::size_t from = (high ? segment / (2 * u) : 0) + unit / 2;
    return (unit % 2 == 0 ? 0 : n) + start + from * u + i % u;
}

template <std::size_t N, std::size_t u, bool high, std::size_t... i>
inline Lanes<N> unpack(Lanes<N> a, Lanes<N> b, std::index_sequence<i...>) {
    return __builtin_shufflevector(a, b, unpack_source(N, u, high, i)...);
}

template <std::size_t N, std::size_t u>
inline void unpack_stage(Lanes<N> r[N]) {
    Lanes<N> out[N];
    for (std::size_t k = 0; k < N; ++k) {
        if ((k & u) == 0) {
            out[k] = unpack<N, u, false>(r[k], r[k + u], std::make_index_sequence<N>());
            out[k + u] = unpack<N, u, true>(r[k], r[k + u], std::make_index_sequence<N>());
        }
    }
    std::copy_n(out, N, r);
}

template <std::size_t N, std::size_t u = 1>
inline void unpack_stages(Lanes<N> r[N]) {
    if constexpr (u < N) {
        unpack_stage<N, u>(r);
        unpack_stages<N, u * 2>(r);
    }
}

// Which column of the input each row holds after the stages: the same stages run on the
// element numbers of an N x N matrix, which also checks that every row ends up holding one
// column whole, in row order.
template <std::size_t N>
struct StageOrder {
    std::size_t column_of_row[N];
};

template <std::size_t N>
consteval StageOrder<N> stage_order() {
    std::size_t m[N][N];
    for (std::size_t row = 0; row < N; ++row) {
        for (std::size_t col = 0; col < N; ++col) {
            m[row][col] = row * N + col;
        }
    }
    for (std::size_t u = 1; u < N; u *= 2) {
        std::size_t out[N][N] = {};
        for (std::size_t k = 0; k < N; ++k) {
            if ((k & u) != 0) {
                continue;
            }
            for (std::size_t i = 0; i < N; ++i) {
                const std::size_t lo = unpack_source(N, u, false, i);
                const std::size_t hi = unpack_source(N, u, true, i);
                out[k][i] = lo < N ? m[k][lo] : m[k + u][lo - N];
                out[k + u][i] = hi < N ? m[k][hi] : m[k + u][hi - N];
            }
        }
        for (std::size_t k = 0; k < N; ++k) {
            for (std::size_t i = 0; i < N; ++i) {
                m[k][i] = out[k][i];
            }
        }
    }
    StageOrder<N> order{};
    for (std::size_t row = 0; row < N; ++row) {
        const std::size_t column = m[row][0] % N;
        for (std::size_t i = 0; i < N; ++i) {
            // Element i of the row must be input row i, in the same column.
            if (m[row][i] != i * N + column) {
                throw "the unpack stages do not transpose";
            }
        }
        order.column_of_row[row] = column;
    }
    return order;
}

// Rows R[0..N-1] become columns: afterwards R[i] holds word i of each of the N rows.
template <std::size_t N>
inline void transpose(Lanes<N> r[N]) {
    static constexpr StageOrder<N> order = stage_order<N>();
    unpack_stages<N>(r);
    Lanes<N> out[N];
    for (std::size_t row = 0; row < N; ++row) {
        out[order.column_of_row[row]] = r[row];
    }
    std::copy_n(out, N, r);
}

template <std::size_t N>
inline void rounds_wide(Lanes<N> v[16], const Lanes<N> m[16]) {
#pragma clang loop unroll(full)
    for (int r = 0; r < rounds; ++r) {
        const std::uint8_t* s = schedule.word[r];
        g<N>(v[0], v[4], v[8], v[12], m[s[0]], m[s[1]]);
        g<N>(v[1], v[5], v[9], v[13], m[s[2]], m[s[3]]);
        g<N>(v[2], v[6], v[10], v[14], m[s[4]], m[s[5]]);
        g<N>(v[3], v[7], v[11], v[15], m[s[6]], m[s[7]]);
        g<N>(v[0], v[5], v[10], v[15], m[s[8]], m[s[9]]);
        g<N>(v[1], v[6], v[11], v[12], m[s[10]], m[s[11]]);
        g<N>(v[2], v[7], v[8], v[13], m[s[12]], m[s[13]]);
        g<N>(v[3], v[4], v[9], v[14], m[s[14]], m[s[15]]);
    }
}

// Block B of each of the N inputs, STRIDE bytes apart, as sixteen vectors: M[w] holds message
// word w of every input. Loaded N words at a time and transposed.
template <std::size_t N>
inline void load_messages(const std::uint8_t* block, std::size_t stride, Lanes<N> m[16]) {
    for (std::size_t group = 0; group < 16; group += N) {
        for (std::size_t lane = 0; lane < N; ++lane) {
            std::memcpy(&m[group + lane], block + lane * stride + group * 4, sizeof(Lanes<N>));
        }
        transpose<N>(m + group);
    }
}

// The chaining values in H (H[w]: word w of every lane) written out one lane after another.
template <std::size_t N>
inline void store_chaining_values(const Lanes<N> h[8], std::uint8_t* out) {
    constexpr std::size_t rows = std::max<std::size_t>(N, 8);
    Lanes<N> t[rows] = {};
    std::copy_n(h, 8, t);
    for (std::size_t group = 0; group < 8; group += N) {
        transpose<N>(t + group);
    }
    // With fewer than eight lanes, each group holds N words of every lane's value.
    constexpr std::size_t words = std::min<std::size_t>(N, 8);
    for (std::size_t lane = 0; lane < N; ++lane) {
        for (std::size_t group = 0; group < 8; group += N) {
            std::memcpy(out + lane * cv_len + group * 4, &t[group + lane], words * 4);
        }
    }
}

// The first N inputs of ARGS.
template <std::size_t N>
inline void hash_wide(const ManyArgs& args) {
    const std::size_t stride = args.blocks * block_len;
    Lanes<N> counter_lo;
    Lanes<N> counter_hi;
    for (std::size_t lane = 0; lane < N; ++lane) {
        std::uint64_t c = args.counter + (args.increment_counter ? lane : 0);
        counter_lo[lane] = static_cast<std::uint32_t>(c);
        counter_hi[lane] = static_cast<std::uint32_t>(c >> 32);
    }
    Lanes<N> h[8];
    for (int i = 0; i < 8; ++i) {
        h[i] = Lanes<N>(args.key[i]);
    }
    for (std::size_t b = 0; b < args.blocks; ++b) {
        const std::uint8_t* block = args.input + b * block_len;
        // The inputs are far apart, too many streams for the hardware prefetcher: ask for the
        // same block of the next group now.
        for (std::size_t lane = 0; lane < N; ++lane) {
            __builtin_prefetch(block + (N + lane) * stride);
        }
        Lanes<N> m[16];
        load_messages<N>(block, stride, m);
        Lanes<N> v[16] = {
            h[0],
            h[1],
            h[2],
            h[3],
            h[4],
            h[5],
            h[6],
            h[7],
            Lanes<N>(iv[0]),
            Lanes<N>(iv[1]),
            Lanes<N>(iv[2]),
            Lanes<N>(iv[3]),
            counter_lo,
            counter_hi,
            Lanes<N>(static_cast<std::uint32_t>(block_len)),
            Lanes<N>(block_flags(args, b)),
        };
        rounds_wide<N>(v, m);
        for (int i = 0; i < 8; ++i) {
            h[i] = v[i] ^ v[i + 8];
        }
    }
    store_chaining_values<N>(h, args.out);
}

// Groups of N here, whatever is left through REST.
template <std::size_t N>
inline void hash_many_wide(const ManyArgs& args, HashManyFn rest) {
    ManyArgs left = args;
    while (left.count >= N) {
        hash_wide<N>(left);
        left = skip_inputs(left, N);
    }
    if (left.count > 0) {
        rest(left);
    }
}

}  // namespace

}  // namespace marvolin::blake3_detail

#pragma clang diagnostic pop
