// BLAKE3 in its default hash mode, fed incrementally.
//
// The hasher is a plain value: copying it copies the state after the bytes fed so far, which
// is how an unfinished upload keeps its hash between transfers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace marvolin {

// The instruction sets the hasher can run on. Every backend gives the same output; the
// portable one runs everywhere.
enum class Blake3Backend { portable, sse41, avx2, avx512 };

// The backends this CPU can run, the portable one first.
std::vector<Blake3Backend> supported_blake3_backends();
std::string_view blake3_backend_name(Blake3Backend backend);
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
    // Runs on BACKEND, so that tests can check each one; a backend this CPU cannot run falls
    // back to the portable one.
    explicit Blake3Hasher(Blake3Backend backend);
    // Runs on the given kernels, so that tests can check a kernel built for another CPU.
    explicit Blake3Hasher(const blake3_detail::Kernels& kernels);

    // The result depends only on the concatenation of everything fed.
    void update(std::span<const std::uint8_t> bytes);

    // The hash of everything fed so far; the hasher stays usable.
    [[nodiscard]] Digest finalize() const;
    // The extended output: OUT.size() bytes, of which the first 32 are finalize().
    void finalize_extended(std::span<std::uint8_t> out) const;

private:
    struct Output;

    // Whole chunks are hashed side by side in batches of at most this many.
    static constexpr std::size_t max_batch_chunks = 256;
    // A held chunk is hashed with up to this many chunks in all: as wide as the widest kernel.
    static constexpr std::size_t batch_with_held = 16;
    // Enough for 2^64 bytes of input.
    static constexpr std::size_t max_depth = 54;

    void hash_chunks(const std::uint8_t* input, std::size_t chunks);
    void add_chunk_cvs(std::uint8_t* cvs, std::size_t count);
    void push(const std::uint8_t cv[32]);
    [[nodiscard]] Output chunk_output() const;
    [[nodiscard]] Output root_output() const;

    const blake3_detail::Kernels* kernels_;
    // The chunk being filled, kept as bytes until we know whether it ends the input (then it
    // holds the root) or more follows (then it is hashed together with the following chunks).
    std::uint64_t chunk_counter_ = 0;
    std::uint16_t chunk_len_ = 0;
    std::uint8_t chunk_[1024] = {};
    // Chaining values of the complete subtrees left of the current chunk, one per set bit of
    // chunk_counter_, largest first.
    std::uint8_t stack_[max_depth][32] = {};
    std::uint8_t stack_len_ = 0;
};

}  // namespace marvolin
