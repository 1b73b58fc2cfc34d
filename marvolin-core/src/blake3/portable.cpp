// The plain C++ kernel: always available, and the reference the SIMD kernels are tested against.
#include <cstring>

#include "blake3/kernels.hpp"

namespace marvolin::blake3_detail {

namespace {

// Compresses one 64-byte block at a time in plain 32-bit arithmetic, and hashes many inputs by
// looping over such compressions. compress_portable mixes the block into a 16-word state through
// round_fn, then folds the state into its output. hash_many_one_by_one takes the compression as a
// parameter, so the same loop serves other kernels. No state outlives a call.
inline std::uint32_t rotr(std::uint32_t x, int n) {
    // N must lie in 1 to 31: with 0 the left shift would be by 32, which is undefined.
    return (x >> n) | (x << (32 - n));
}

inline void g(std::uint32_t v[16], int a, int b, int c, int d, std::uint32_t mx, std::uint32_t my) {
    v[a] = v[a] + v[b] + mx;
    v[d] = rotr(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 12);
    v[a] = v[a] + v[b] + my;
    v[d] = rotr(v[d] ^ v[a], 8);
    v[c] = v[c] + v[d];
    v[b] = rotr(v[b] ^ v[c], 7);
}

void round_fn(std::uint32_t v[16], const std::uint32_t m[16], const std::uint8_t s[16]) {
    // Columns, then diagonals.
    g(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
    g(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
    g(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
    g(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
    // Each diagonal takes one word from each column, such as 0, 5, 10 and 15, so this half spreads
    // what the columns mixed.
    g(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
    g(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
    g(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
    g(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

}  // namespace

void compress_portable(const std::uint32_t cv[8], const std::uint8_t block[block_len],
                       std::uint8_t len, std::uint64_t counter, std::uint8_t flags,
                       std::uint32_t out[16]) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
        m[i] = load32(block + 4 * i);
    }
    std::uint32_t v[16] = {cv[0],
                           cv[1],
                           cv[2],
                           cv[3],
                           cv[4],
                           cv[5],
                           cv[6],
                           cv[7],
                           iv[0],
                           iv[1],
                           iv[2],
                           iv[3],
                           static_cast<std::uint32_t>(counter),
                           static_cast<std::uint32_t>(counter >> 32),
                           len,
                           flags};
    // Unrolled, so that the schedule lookups become constants.
#pragma GCC unroll 7
    for (int r = 0; r < rounds; ++r) {
        round_fn(v, m, schedule.word[r]);
    }
    for (int i = 0; i < 8; ++i) {
        out[i] = v[i] ^ v[i + 8];
        // This reads cv[i] after out[i] is written, so OUT must not overlap CV.
        out[i + 8] = v[i + 8] ^ cv[i];
    }
}

void hash_many_portable(const ManyArgs& args) {
    hash_many_one_by_one(args, compress_portable);
}

void hash_many_one_by_one(const ManyArgs& args, CompressFn compress) {
    const std::uint8_t* input = args.input;
    // A COUNT of zero writes nothing; add_chunk_cvs relies on that when a level has no pairs.
    for (std::size_t i = 0; i < args.count; ++i) {
        std::uint32_t cv[8];
        std::memcpy(cv, args.key, sizeof cv);
        for (std::size_t b = 0; b < args.blocks; ++b) {
            const std::uint8_t flags = block_flags(args, b);
            std::uint32_t out[16];
            // All blocks of an input share one counter: from 5 with increment_counter set, the
            // third input uses 7 throughout.
            std::uint64_t counter = args.increment_counter ? args.counter + i : args.counter;
            compress(cv, input, block_len, counter, flags, out);
            std::memcpy(cv, out, sizeof cv);
            // Never reset between inputs, since the next one starts where this one ends.
            input += block_len;
        }
        for (int w = 0; w < 8; ++w) {
            store32(args.out + i * cv_len + 4 * w, cv[w]);
        }
    }
}

}  // namespace marvolin::blake3_detail
