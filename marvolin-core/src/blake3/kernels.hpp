// Building blocks shared by the BLAKE3 kernels of every instruction set.
//
// The SIMD kernel files are compiled with their own -m flags, so everything defined here is
// either a constant or has internal linkage: an inline function with external linkage could
// be merged with a copy built for a wider instruction set and then run on a CPU without it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marvolin::blake3_detail {

constexpr std::size_t block_len = 64;
constexpr std::size_t chunk_len = 1024;
constexpr std::size_t blocks_per_chunk = chunk_len / block_len;
constexpr std::size_t cv_len = 32;
constexpr int rounds = 7;

enum : std::uint8_t {
    chunk_start = 1 << 0,
    chunk_end = 1 << 1,
    parent = 1 << 2,
    root = 1 << 3,
};

constexpr std::uint32_t iv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

// Where message word I of round R comes from: the permutation below applied R times.
struct Schedule {
    std::uint8_t word[rounds][16];
};

consteval Schedule make_schedule() {
    constexpr std::uint8_t permutation[16] = {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8};
    Schedule s{};
    for (int i = 0; i < 16; ++i) {
        s.word[0][i] = static_cast<std::uint8_t>(i);
    }
    for (int r = 1; r < rounds; ++r) {
        for (int i = 0; i < 16; ++i) {
            s.word[r][i] = s.word[r - 1][permutation[i]];
        }
    }
    return s;
}

constexpr Schedule schedule = make_schedule();

namespace {

inline std::uint32_t load32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void store32(std::uint8_t* p, std::uint32_t w) {
    p[0] = static_cast<std::uint8_t>(w);
    p[1] = static_cast<std::uint8_t>(w >> 8);
    p[2] = static_cast<std::uint8_t>(w >> 16);
    p[3] = static_cast<std::uint8_t>(w >> 24);
}

}  // namespace

// One compression: the full 16-word output (the first 8 words are the next chaining value).
using CompressFn = void (*)(const std::uint32_t cv[8], const std::uint8_t block[block_len],
                            std::uint8_t len, std::uint64_t counter, std::uint8_t flags,
                            std::uint32_t out[16]);

// Hashes COUNT inputs that lie one after another, each BLOCKS blocks long, into COUNT chaining
// values of 32 bytes at OUT. Input I uses counter COUNTER + I when INCREMENT_COUNTER is set,
// else COUNTER; its first block gets FLAGS | FIRST_FLAGS, its last FLAGS | LAST_FLAGS.
// Whole chunks and parent nodes are both hashed this way.
struct ManyArgs {
    const std::uint8_t* input;
    std::size_t count;
    std::size_t blocks;
    const std::uint32_t* key;
    std::uint64_t counter;
    bool increment_counter;
    std::uint8_t flags;
    std::uint8_t first_flags;
    std::uint8_t last_flags;
    std::uint8_t* out;
};
using HashManyFn = void (*)(const ManyArgs& args);

namespace {

// The flags of block B of every input: the common ones, plus the first and last block's own.
inline std::uint8_t block_flags(const ManyArgs& args, std::size_t b) {
    return static_cast<std::uint8_t>(args.flags | (b == 0 ? args.first_flags : 0) |
                                     (b + 1 == args.blocks ? args.last_flags : 0));
}

// ARGS with its first N inputs dropped.
inline ManyArgs skip_inputs(ManyArgs args, std::size_t n) {
    args.input += n * args.blocks * block_len;
    args.count -= n;
    if (args.increment_counter) {
        args.counter += n;
    }
    args.out += n * cv_len;
    return args;
}

}  // namespace

void compress_portable(const std::uint32_t cv[8], const std::uint8_t block[block_len],
                       std::uint8_t len, std::uint64_t counter, std::uint8_t flags,
                       std::uint32_t out[16]);
void hash_many_portable(const ManyArgs& args);
// Every input through COMPRESS, for what is left over after the wide kernels.
void hash_many_one_by_one(const ManyArgs& args, CompressFn compress);

void compress_sse41(const std::uint32_t cv[8], const std::uint8_t block[block_len],
                    std::uint8_t len, std::uint64_t counter, std::uint8_t flags,
                    std::uint32_t out[16]);
void hash_many_sse41(const ManyArgs& args);

void hash_many_avx2(const ManyArgs& args);

void hash_many_avx512(const ManyArgs& args);

// What a backend provides: one compression, and many independent inputs at once.
struct Kernels {
    CompressFn compress;
    HashManyFn hash_many;
};

}  // namespace marvolin::blake3_detail
