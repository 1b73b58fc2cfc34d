// BLAKE3 in its default hash mode, fed incrementally.
//
// The hasher is a plain value: copying it copies the state after the bytes fed so far, which
// is how an unfinished upload keeps its hash between transfers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace marvolin {

// The instruction sets the hasher can run on. Every backend gives the same output; the
// portable one runs everywhere.
enum class Blake3Backend { portable, sse41, avx2 };

// The backends this CPU can run, the portable one first.
std::vector<Blake3Backend> supported_blake3_backends();
// The fastest backend this CPU can run.
Blake3Backend best_blake3_backend();

namespace blake3_detail {
struct Kernels;
}

class Blake3Hasher {
public:
    static constexpr std::size_t digest_len = 32;
    using Digest = std::array<std::uint8_t, digest_len>;

    Blake3Hasher();
    // BACKEND must be one of supported_blake3_backends(); tests use this to check each one.
    explicit Blake3Hasher(Blake3Backend backend);

    // The result depends only on the concatenation of everything fed.
    void update(std::span<const std::uint8_t> bytes);

    // The hash of everything fed so far; the hasher stays usable.
    [[nodiscard]] Digest finalize() const;
    // The extended output: OUT.size() bytes, of which the first 32 are finalize().
    void finalize_extended(std::span<std::uint8_t> out) const;

private:
    // The chunk being filled: at most 1024 bytes, of which the last block (up to 64 bytes)
    // stays uncompressed until we know whether it ends the input.
    struct Chunk {
        std::uint32_t cv[8];
        std::uint64_t counter = 0;
        std::uint8_t block[64] = {};
        std::uint8_t block_len = 0;
        std::uint8_t blocks_done = 0;

        [[nodiscard]] std::size_t len() const { return 64u * blocks_done + block_len; }
    };
    struct Output;

    // Subtrees larger than this are hashed in pieces of this size.
    static constexpr std::size_t max_subtree_chunks = 256;
    // Enough for 2^64 bytes of input.
    static constexpr std::size_t max_depth = 54;

    void start_chunk(std::uint64_t counter);
    void feed_chunk(std::span<const std::uint8_t> bytes);
    void hash_subtree(const std::uint8_t* input, std::size_t chunks, std::uint8_t cv[32]) const;
    void push_cv(const std::uint8_t cv[32], std::uint64_t chunks_done);
    [[nodiscard]] Output chunk_output() const;
    [[nodiscard]] Output root_output() const;

    const blake3_detail::Kernels* kernels_;
    Chunk chunk_;
    // Chaining values of the finished subtrees left of the current chunk, largest first.
    std::uint8_t stack_[max_depth + 1][32];
    std::uint8_t stack_len_ = 0;
};

}  // namespace marvolin
