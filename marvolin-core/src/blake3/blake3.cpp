#include "blake3/blake3.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "blake3/kernels.hpp"

namespace marvolin {

namespace blake3_detail {

namespace {

// CPUs with AVX2 have SSE4.1, whose single-block compression beats the portable one.
constexpr Kernels portable_kernels{compress_portable, hash_many_portable};
constexpr Kernels sse41_kernels{compress_sse41, hash_many_sse41};
constexpr Kernels avx2_kernels{compress_sse41, hash_many_avx2};
constexpr Kernels avx512_kernels{compress_sse41, hash_many_avx512};

const Kernels& kernels_for(Blake3Backend backend) {
    switch (backend) {
        case Blake3Backend::sse41:
            return sse41_kernels;
        case Blake3Backend::avx2:
            return avx2_kernels;
        case Blake3Backend::avx512:
            return avx512_kernels;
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
        case Blake3Backend::avx512:
            // Its remainder goes down through the AVX2 kernel.
            return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                   __builtin_cpu_supports("avx2") && __builtin_cpu_supports("sse4.1");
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
    for (Blake3Backend b : {Blake3Backend::portable, Blake3Backend::sse41, Blake3Backend::avx2,
                            Blake3Backend::avx512}) {
        if (cpu_supports(b)) {
            out.push_back(b);
        }
    }
    return out;
}

std::string_view blake3_backend_name(Blake3Backend backend) {
    switch (backend) {
        case Blake3Backend::portable:
            return "portable";
        case Blake3Backend::sse41:
            return "sse41";
        case Blake3Backend::avx2:
            return "avx2";
        case Blake3Backend::avx512:
            return "avx512";
    }
    return "?";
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
    : kernels_(cpu_supports(backend) ? &kernels_for(backend) : &portable_kernels) {}

Blake3Hasher::Blake3Hasher(const blake3_detail::Kernels& kernels) : kernels_(&kernels) {}

void Blake3Hasher::update(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // Every chunk hashed here is followed by at least one more byte, so none is the root.
        std::size_t whole_before_last = (bytes.size() - 1) / chunk_len;
        if (chunk_len_ == chunk_len) {
            // The held chunk goes into one batch with the chunks that follow it; copying them
            // next to it costs far less than hashing it alone.
            std::uint8_t batch[batch_with_held * chunk_len];
            std::size_t more = std::min<std::size_t>(whole_before_last, batch_with_held - 1);
            std::memcpy(batch, chunk_, chunk_len);
            std::memcpy(batch + chunk_len, bytes.data(), more * chunk_len);
            hash_chunks(batch, 1 + more);
            bytes = bytes.subspan(more * chunk_len);
            continue;
        }
        if (chunk_len_ == 0 && whole_before_last > 0) {
            std::size_t chunks = std::min(whole_before_last, max_batch_chunks);
            hash_chunks(bytes.data(), chunks);
            bytes = bytes.subspan(chunks * chunk_len);
            continue;
        }
        std::size_t take = std::min<std::size_t>(chunk_len - chunk_len_, bytes.size());
        std::memcpy(chunk_ + chunk_len_, bytes.data(), take);
        chunk_len_ = static_cast<std::uint16_t>(chunk_len_ + take);
        bytes = bytes.subspan(take);
    }
}

void Blake3Hasher::hash_chunks(const std::uint8_t* input, std::size_t chunks) {
    std::uint8_t cvs[max_batch_chunks * cv_len];
    kernels_->hash_many({input, chunks, blocks_per_chunk, iv, chunk_counter_, true, 0, chunk_start,
                         chunk_end, cvs});
    add_chunk_cvs(cvs, chunks);
    chunk_len_ = 0;
}

// Adds the chaining values of COUNT chunks from chunk_counter_ on to the tree, merging level by
// level: at each level the nodes pair up (the first one with the stack's top when it is a right
// child), all parents of a level are hashed side by side, and a node left without a partner
// waits on the stack. Merging early is safe because more input follows these chunks.
void Blake3Hasher::add_chunk_cvs(std::uint8_t* cvs, std::size_t count) {
    std::uint8_t spare[(max_batch_chunks / 2 + 1) * cv_len];
    std::uint8_t* run = cvs;
    std::uint8_t* out = spare;
    std::size_t run_len = count;
    std::uint64_t position = chunk_counter_;  // of the run's first node, in its level's units

    // The unpaired last node of each level, pushed at the end from the top level down.
    std::uint8_t waiting[max_depth][cv_len];
    bool is_waiting[max_depth] = {};
    std::size_t level = 0;
    for (;; ++level) {
        std::size_t produced = 0;
        std::size_t first = 0;
        if (position & 1) {
            Output::parent(kernels_, stack_[stack_len_ - 1], run).chaining_value(out);
            --stack_len_;
            produced = 1;
            first = 1;
        }
        std::size_t pairs = (run_len - first) / 2;
        kernels_->hash_many(
            {run + first * cv_len, pairs, 1, iv, 0, false, parent, 0, 0, out + produced * cv_len});
        produced += pairs;
        if ((run_len - first) % 2 == 1) {
            std::memcpy(waiting[level], run + (run_len - 1) * cv_len, cv_len);
            is_waiting[level] = true;
        }
        if (produced == 0) {
            break;
        }
        std::swap(run, out);
        run_len = produced;
        position >>= 1;
    }
    for (std::size_t l = level + 1; l-- > 0;) {
        if (is_waiting[l]) {
            push(waiting[l]);
        }
    }
    chunk_counter_ += count;
}

void Blake3Hasher::push(const std::uint8_t cv[cv_len]) {
    std::memcpy(stack_[stack_len_++], cv, cv_len);
}

Blake3Hasher::Output Blake3Hasher::chunk_output() const {
    // All blocks but the last are compressed now; the last one stays open for the caller.
    std::size_t blocks = chunk_len_ == 0 ? 1 : (chunk_len_ + block_len - 1) / block_len;
    Output o{kernels_, {}, {}, 0, chunk_counter_, chunk_start};
    std::memcpy(o.cv, iv, sizeof o.cv);
    for (std::size_t b = 0; b + 1 < blocks; ++b) {
        std::uint32_t words[16];
        kernels_->compress(o.cv, chunk_ + b * block_len, block_len, chunk_counter_, o.flags, words);
        std::memcpy(o.cv, words, sizeof o.cv);
        o.flags = 0;
    }
    o.flags |= chunk_end;
    o.len = static_cast<std::uint8_t>(chunk_len_ - (blocks - 1) * block_len);
    std::memcpy(o.block, chunk_ + (blocks - 1) * block_len, o.len);  // the rest stays zero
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
