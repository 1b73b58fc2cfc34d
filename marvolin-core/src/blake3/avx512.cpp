// AVX-512 kernel: the many-input kernel with sixteen lanes, built with -mavx512f -mavx512vl and
// only called when the CPU has both; fewer than sixteen inputs go to the AVX2 kernel.
#include "blake3/kernels.hpp"
#include "blake3/wide.hpp"

namespace marvolin::blake3_detail {

void hash_many_avx512(const ManyArgs& args) {
    hash_many_wide<16>(args, hash_many_avx2);
}

}  // namespace marvolin::blake3_detail
