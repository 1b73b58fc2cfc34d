// AVX2 kernel: the many-input kernel with eight lanes, built with -mavx2 and only called when
// the CPU has it; fewer than eight inputs go to the SSE4.1 kernel.
#include <cstring>

#include "blake3/kernels.hpp"
#include "blake3/wide.hpp"

namespace marvolin::blake3_detail {

namespace {

// What is left after the groups of eight.
void hash_rest_avx2(const ManyArgs& rest) {
    // A short group of parents costs less as a full group of eight, padded.
    if (rest.count >= 2 && rest.blocks == 1) {
        std::uint8_t input[8 * block_len] = {};
        std::uint8_t out[8 * cv_len];
        std::memcpy(input, rest.input, rest.count * block_len);
        ManyArgs padded = rest;
        padded.input = input;
        padded.out = out;
        hash_wide<8>(padded);
        std::memcpy(rest.out, out, rest.count * cv_len);
        return;
    }
    hash_many_sse41(rest);
}

}  // namespace

void hash_many_avx2(const ManyArgs& args) {
    hash_many_wide<8>(args, hash_rest_avx2);
}

}  // namespace marvolin::blake3_detail
