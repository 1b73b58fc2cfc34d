// Hash throughput on one input file: in memory with 64 KiB updates, and through hash_file.
//
//   hash_bench FILE [best|portable|sse41|avx2|avx512] [RUNS]
//
// Prints the kernel that ran ("kernel NAME"), then one "name seconds GiB/s" line per
// measurement, the best of RUNS runs (default 3).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "blake3/blake3.hpp"
#include "hash.hpp"

namespace {

using marvolin::Blake3Backend;

// Keeps the shortest of the runs, since interference from the rest of the system can only lengthen
// one. RUNS below 1 would return the 1e30 start value, which main rules out by clamping.
double best_seconds(int runs, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

void report(const char* name, double seconds, std::size_t bytes) {
    // Dividing by 1 << 30 gives GiB/s: 536870912 bytes in 0.25 s prints 2.000.
    std::printf("%s %.3f %.3f\n", name, seconds, static_cast<double>(bytes) / seconds / (1 << 30));
}

// Matches only backends supported on this machine, so a misspelt name and an unsupported kernel
// fail alike; OUT is then left unchanged.
bool parse_backend(std::string_view name, Blake3Backend& out) {
    for (auto b : marvolin::supported_blake3_backends()) {
        if (name == marvolin::blake3_backend_name(b)) {
            out = b;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [best|portable|sse41|avx2|avx512] [RUNS]\n", argv[0]);
        return 2;
    }
    Blake3Backend backend = marvolin::best_blake3_backend();
    if (argc > 2 && std::string_view(argv[2]) != "best" && !parse_backend(argv[2], backend)) {
        std::fprintf(stderr, "backend %s is not supported here\n", argv[2]);
        return 2;
    }
    // atoi yields 0 for text that is not a number, which the clamp turns into one run.
    int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;

    std::printf("kernel %s\n", std::string(marvolin::blake3_backend_name(backend)).c_str());

    // Opening at the end lets tellg give the size for the buffer; seekg then rewinds for the read.
    std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
    std::vector<std::uint8_t> data(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    // A failed open also ends here, because the stream is still in its failed state.
    if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    marvolin::Blake3Hasher::Digest memory_digest{};
    double memory = best_seconds(runs, [&] {
        marvolin::Blake3Hasher h(backend);
        constexpr std::size_t piece = 64 * 1024;
        for (std::size_t at = 0; at < data.size(); at += piece) {
            // The last piece may be short: 150000 bytes go in as 65536, 65536 and 18928.
            h.update(std::span(data).subspan(at, std::min(piece, data.size() - at)));
        }
        memory_digest = h.finalize();
    });
    report("memory_64k_updates", memory, data.size());

    // hash_file always runs the best backend.
    std::string file_text;
    // Unlike the in-memory figure, this one includes hash_file's own reading of the file in every
    // run.
    double file = best_seconds(runs, [&] {
        auto text = marvolin::hash_file(argv[1]);
        if (!text) {
            std::fprintf(stderr, "hash_file: %s\n", text.error().text().c_str());
            std::exit(1);
        }
        file_text = *text;
    });
    report("hash_file", file, data.size());
    // Cross-checks the chosen kernel against hash_file's result; the timings are already printed
    // by then, so the exit status is what tells a mismatch.
    if (file_text != marvolin::hash_text(memory_digest)) {
        std::fprintf(stderr, "hash_file and the in-memory hash differ\n");
        return 1;
    }
    std::printf("hex ");
    for (auto b : memory_digest) {
        std::printf("%02x", b);
    }
    std::printf("\n");
    return 0;
}
