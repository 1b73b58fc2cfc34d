#include "blake3/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "blake3/kernels.hpp"

namespace marvolin {

namespace blake3_detail {

// What a backend provides: one compression, and many independent inputs at once.
struct Kernels {
    CompressFn compress;
    HashManyFn hash_many;
};

namespace {

// CPUs with AVX2 have SSE4.1, whose single-block compression beats the portable one.
constexpr Kernels portable_kernels{compress_portable, hash_many_portable};
constexpr Kernels sse41_kernels{compress_sse41, hash_many_sse41};
constexpr Kernels avx2_kernels{compress_sse41, hash_many_avx2};

const Kernels& kernels_for(Blake3Backend backend) {
    switch (backend) {
        case Blake3Backend::sse41:
            return sse41_kernels;
        case Blake3Backend::avx2:
            return avx2_kernels;
        case Blake3Backend::portable:
            break;
    }
    return portable_kernels;
}

bool cpu_supports(Blake3Backend backend) {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    switch (backend) {
        case Blake3Backend::portable:
            return true;
        case Blake3Backend::sse41:
            return __builtin_cpu_supports("sse4.1");
        case Blake3Backend::avx2:
            // The AVX2 kernel hands its remainder to the SSE4.1 one.
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("sse4.1");
    }
    return false;
#else
    return backend == Blake3Backend::portable;
#endif
}

}  // namespace

}  // namespace blake3_detail

using namespace blake3_detail;

std::vector<Blake3Backend> supported_blake3_backends() {
    std::vector<Blake3Backend> out;
    for (Blake3Backend b : {Blake3Backend::portable, Blake3Backend::sse41, Blake3Backend::avx2}) {
        if (cpu_supports(b)) {
            out.push_back(b);
        }
    }
    return out;
}

Blake3Backend best_blake3_backend() {
    static const Blake3Backend best = supported_blake3_backends().back();
    return best;
}

// A node whose compression is still open: it becomes a chaining value, or, for the root,
// the output bytes.
struct Blake3Hasher::Output {
    const Kernels* kernels;
    std::uint32_t cv[8];
    std::uint8_t block[block_len];
    std::uint8_t len;
    std::uint64_t counter;
    std::uint8_t flags;

    void chaining_value(std::uint8_t out[cv_len]) const {
        std::uint32_t words[16];
        kernels->compress(cv, block, len, counter, flags, words);
        for (int i = 0; i < 8; ++i) {
            store32(out + 4 * i, words[i]);
        }
    }

    void root_bytes(std::span<std::uint8_t> out) const {
        std::uint64_t output_block = 0;
        while (!out.empty()) {
            std::uint32_t words[16];
            kernels->compress(cv, block, len, output_block++, flags | root, words);
            std::uint8_t bytes[64];
            for (int i = 0; i < 16; ++i) {
                store32(bytes + 4 * i, words[i]);
            }
            std::size_t n = std::min(out.size(), sizeof bytes);
            std::memcpy(out.data(), bytes, n);
            out = out.subspan(n);
        }
    }

    static Output parent(const Kernels* kernels, const std::uint8_t left[cv_len],
                         const std::uint8_t right[cv_len]) {
        Output o{kernels, {}, {}, static_cast<std::uint8_t>(64), 0, blake3_detail::parent};
        std::memcpy(o.cv, iv, sizeof o.cv);
        std::memcpy(o.block, left, cv_len);
        std::memcpy(o.block + cv_len, right, cv_len);
        return o;
    }
};

Blake3Hasher::Blake3Hasher() : Blake3Hasher(best_blake3_backend()) {}

Blake3Hasher::Blake3Hasher(Blake3Backend backend)
    : kernels_(cpu_supports(backend) ? &kernels_for(backend) : &portable_kernels) {
    start_chunk(0);
}

void Blake3Hasher::start_chunk(std::uint64_t counter) {
    chunk_ = Chunk{};
    std::memcpy(chunk_.cv, iv, sizeof chunk_.cv);
    chunk_.counter = counter;
}

void Blake3Hasher::update(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // A full chunk is finished only now that we know it is not the last one.
        if (chunk_.len() == chunk_len) {
            std::uint8_t cv[cv_len];
            chunk_output().chaining_value(cv);
            push_cv(cv, chunk_.counter + 1);
            start_chunk(chunk_.counter + 1);
        }
        // Whole subtrees straight from the input, at least one byte always left over for the
        // chunk so that the root is never among them.
        if (chunk_.len() == 0 && bytes.size() > chunk_len) {
            std::size_t whole = (bytes.size() - 1) / chunk_len;
            std::size_t chunks = std::bit_floor(std::min(whole, max_subtree_chunks));
            while (chunk_.counter % chunks != 0) {
                chunks /= 2;  // a subtree starts at a multiple of its own size
            }
            std::uint8_t cv[cv_len];
            hash_subtree(bytes.data(), chunks, cv);
            push_cv(cv, chunk_.counter + chunks);
            start_chunk(chunk_.counter + chunks);
            bytes = bytes.subspan(chunks * chunk_len);
            continue;
        }
        std::size_t take = std::min(chunk_len - chunk_.len(), bytes.size());
        feed_chunk(bytes.first(take));
        bytes = bytes.subspan(take);
    }
}

void Blake3Hasher::feed_chunk(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        if (chunk_.block_len == block_len) {
            std::uint32_t words[16];
            std::uint8_t flags = chunk_.blocks_done == 0 ? chunk_start : 0;
            kernels_->compress(chunk_.cv, chunk_.block, block_len, chunk_.counter, flags, words);
            std::memcpy(chunk_.cv, words, sizeof chunk_.cv);
            ++chunk_.blocks_done;
            chunk_.block_len = 0;
        }
        std::size_t take = std::min<std::size_t>(block_len - chunk_.block_len, bytes.size());
        std::memcpy(chunk_.block + chunk_.block_len, bytes.data(), take);
        chunk_.block_len = static_cast<std::uint8_t>(chunk_.block_len + take);
        bytes = bytes.subspan(take);
    }
}

void Blake3Hasher::hash_subtree(const std::uint8_t* input, std::size_t chunks,
                                std::uint8_t cv[cv_len]) const {
    std::uint8_t level_a[max_subtree_chunks * cv_len];
    std::uint8_t level_b[max_subtree_chunks / 2 * cv_len];
    kernels_->hash_many({input, chunks, blocks_per_chunk, iv, chunk_.counter, true, 0, chunk_start,
                         chunk_end, level_a});
    std::uint8_t* current = level_a;
    std::uint8_t* next = level_b;
    for (std::size_t n = chunks; n > 1; n /= 2) {
        // Adjacent pairs of chaining values are exactly the one-block inputs of the parents.
        kernels_->hash_many({current, n / 2, 1, iv, 0, false, parent, 0, 0, next});
        std::swap(current, next);
    }
    std::memcpy(cv, current, cv_len);
}

void Blake3Hasher::push_cv(const std::uint8_t cv[cv_len], std::uint64_t chunks_done) {
    std::memcpy(stack_[stack_len_++], cv, cv_len);
    // The stack holds one subtree per set bit of the chunk count: merge the complete pairs.
    // None of them is the root, because more input follows.
    while (stack_len_ > static_cast<std::size_t>(std::popcount(chunks_done))) {
        Output::parent(kernels_, stack_[stack_len_ - 2], stack_[stack_len_ - 1])
            .chaining_value(stack_[stack_len_ - 2]);
        --stack_len_;
    }
}

Blake3Hasher::Output Blake3Hasher::chunk_output() const {
    Output o{kernels_, {}, {}, chunk_.block_len, chunk_.counter, chunk_end};
    if (chunk_.blocks_done == 0) {
        o.flags |= chunk_start;
    }
    std::memcpy(o.cv, chunk_.cv, sizeof o.cv);
    std::memcpy(o.block, chunk_.block, chunk_.block_len);  // the rest stays zero
    return o;
}

Blake3Hasher::Output Blake3Hasher::root_output() const {
    Output o = chunk_output();
    for (std::size_t i = stack_len_; i-- > 0;) {
        std::uint8_t right[cv_len];
        o.chaining_value(right);
        o = Output::parent(kernels_, stack_[i], right);
    }
    return o;
}

Blake3Hasher::Digest Blake3Hasher::finalize() const {
    Digest d;
    finalize_extended(d);
    return d;
}

void Blake3Hasher::finalize_extended(std::span<std::uint8_t> out) const {
    root_output().root_bytes(out);
}

}  // namespace marvolin
