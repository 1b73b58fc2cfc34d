/*
 * Checks the BLAKE3 hasher against two outside references: the published vectors, read from a
 * shared JSON file, and the b3sum program, run on random files. The parameterised tests run once
 * per backend and skip those this CPU cannot execute, while the b3sum test loops over the
 * supported ones itself. The vector check takes a function that makes hashers, so a kernel table
 * put together in a test goes through the same comparison as the regular backends.
 */
#include "blake3/blake3.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "blake3/wide.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin {
namespace {

std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        out += fmt::format("{:02x}", b);
    }
    return out;
}

std::string backend_name(Blake3Backend b) {
    return std::string(blake3_backend_name(b));
}

// The published vectors hash inputs of the bytes 0, 1, ..., 250 repeated.
std::vector<std::uint8_t> vector_input(std::size_t len) {
    std::vector<std::uint8_t> input(len);
    // 251 does not divide the chunk size, so neighbouring chunks differ: byte 0 is 0, but byte
    // 1024 is 1024 % 251 = 20. A mix-up of chunks therefore changes the hash.
    for (std::size_t i = 0; i < len; ++i) {
        input[i] = static_cast<std::uint8_t>(i % 251);
    }
    return input;
}

struct VectorCase {
    std::size_t input_len;
    std::string hash;  // extended output, hex
};

// The shared folder sits next to the main checkout; a worktree elsewhere names it by the
// environment variable of the same name.
std::string shared_dir() {
    const char* env = std::getenv("MARVOLIN_SHARED_DIR");
    // A variable that is set but empty counts as unset.
    return env != nullptr && *env != '\0' ? env : MARVOLIN_SHARED_DIR;
}

std::vector<VectorCase> load_vectors() {
    std::ifstream in(shared_dir() + "/data/blake3_test_vectors.json");
    if (!in) {
        // ADD_FAILURE marks the test as failed but does not leave the function, hence the explicit
        // empty return.
        ADD_FAILURE() << "no test vectors below " << shared_dir();
        return {};
    }
    nlohmann::json doc = nlohmann::json::parse(in);
    std::vector<VectorCase> cases;
    for (const auto& c : doc.at("cases")) {
        cases.push_back({c.at("input_len").get<std::size_t>(), c.at("hash").get<std::string>()});
    }
    return cases;
}

// Every published vector through hashers made by MAKE, fed at once and in pieces.
template <class Make>
void expect_published_vectors(Make make) {
    auto cases = load_vectors();
    // Without this, an empty or cut-off list would let the loop pass with little or nothing
    // compared.
    ASSERT_GT(cases.size(), 30u);
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("input_len {}", c.input_len));
        auto input = vector_input(c.input_len);
        Blake3Hasher one_go = make();
        one_go.update(input);
        // The vectors hold extended output; its first 64 hex digits are the ordinary 32-byte hash.
        EXPECT_EQ(hex(one_go.finalize()), c.hash.substr(0, 64));

        std::vector<std::uint8_t> extended(c.hash.size() / 2);
        // Asks the same hasher again, so this also fails if finalize disturbs the state.
        one_go.finalize_extended(extended);
        EXPECT_EQ(hex(extended), c.hash);

        // Byte-sized and block-straddling feeds meet every buffering path.
        for (std::size_t step : {1u, 63u, 1025u}) {
            Blake3Hasher pieces = make();
            // The last piece is cut to what is left: 1025 bytes in steps of 63 make 16 full pieces
            // and one of 17. Empty input makes no update call at all and must still give the right
            // hash.
            for (std::size_t at = 0; at < input.size(); at += step) {
                pieces.update(std::span(input).subspan(at, std::min(step, input.size() - at)));
            }
            EXPECT_EQ(hex(pieces.finalize()), c.hash.substr(0, 64)) << "step " << step;
        }
    }
}

// Every backend, each on the CPUs that have its instructions.
class Blake3BackendTest : public ::testing::TestWithParam<Blake3Backend> {
protected:
    void SetUp() override {
        auto supported = supported_blake3_backends();
        if (std::find(supported.begin(), supported.end(), GetParam()) == supported.end()) {
            // A skip in SetUp also keeps the test body from running, so unsupported instructions
            // are not reached.
            GTEST_SKIP() << "this CPU cannot run the " << backend_name(GetParam()) << " kernel";
        }
    }
};

TEST_P(Blake3BackendTest, MatchesPublishedVectors) {
    expect_published_vectors([] { return Blake3Hasher(GetParam()); });
}

// The sixteen-lane kernel built for this CPU's baseline instead of AVX-512: the same logic,
// checked where the AVX-512 build cannot run.
TEST(Blake3Wide16Test, BaselineBuildMatchesPublishedVectors) {
    // Static, so that the lambda below can name it without a capture and it outlives the hashers
    // made from it.
    static constexpr blake3_detail::Kernels wide16{
        blake3_detail::compress_portable, [](const blake3_detail::ManyArgs& args) {
            blake3_detail::hash_many_wide<16>(args, blake3_detail::hash_many_portable);
        }};
    expect_published_vectors([] { return Blake3Hasher(wide16); });
}

TEST_P(Blake3BackendTest, CopyCarriesTheStateAndFinalizeLeavesItUsable) {
    auto input = vector_input(300'000);
    Blake3Hasher whole(GetParam());
    whole.update(input);

    Blake3Hasher first(GetParam());
    // The cut lies inside a block: 123,457 bytes are 120 whole chunks, 9 blocks of 64 and one byte
    // more. The copy must therefore carry buffered input as well as finished chunks.
    first.update(std::span(input).first(123'457));
    Blake3Hasher copy = first;
    (void)first.finalize();
    // Both go on separately from the same point; shared state between them would spoil at least
    // one of the hashes.
    first.update(std::span(input).subspan(123'457));
    copy.update(std::span(input).subspan(123'457));
    EXPECT_EQ(first.finalize(), whole.finalize());
    EXPECT_EQ(copy.finalize(), whole.finalize());
}

INSTANTIATE_TEST_SUITE_P(EachBackend, Blake3BackendTest,
                         ::testing::Values(Blake3Backend::portable, Blake3Backend::sse41,
                                           Blake3Backend::avx2, Blake3Backend::avx512),
                         [](const auto& info) { return backend_name(info.param); });

// Another implementation as referee, on sizes around the chunk and the read-buffer limits.
TEST(Blake3Test, AgreesWithB3sumOnRandomFiles) {
    testing::TempDir dir;
    // The fixed seed gives the same files on every run, so a failure can be repeated.
    std::mt19937_64 rng(20240611);
    const std::size_t mib = 1 << 20;
    for (std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{1023}, std::size_t{1024}, std::size_t{1025},
          mib - 1, mib, mib + 1, 3 * mib + 517, 8 * mib, 13 * mib + 4097}) {
        SCOPED_TRACE(fmt::format("size {}", size));
        std::vector<std::uint8_t> data(size);
        for (auto& b : data) {
            b = static_cast<std::uint8_t>(rng());
        }
        auto path = dir / fmt::format("random-{}", size);
        {
            // The inner block closes the stream, so the data is written out before b3sum opens the
            // file.
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(data.data()),
                      static_cast<std::streamsize>(size));
        }
        std::string command = fmt::format("b3sum --no-names '{}'", path.string());
        // pclose runs on every way out, including the early returns of the assertions below.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
        ASSERT_TRUE(pipe);
        char line[128] = {};
        // popen starts a shell and succeeds even where b3sum is not installed; the absent output
        // line shows it here.
        ASSERT_NE(fgets(line, sizeof line, pipe.get()), nullptr);
        std::string expected = std::string(line).substr(0, 64);

        for (Blake3Backend backend : supported_blake3_backends()) {
            // Uneven update sizes, so that pieces end everywhere relative to chunks.
            Blake3Hasher h(backend);
            std::size_t at = 0;
            for (std::size_t i = 0; at < size; ++i) {
                // Pieces are 1 to 200,000 bytes long, cut to the rest of the data; the added 1
                // guarantees that the loop moves on. The generator runs on between backends, so
                // each gets different cuts.
                std::size_t n = std::min(size - at, std::size_t{1} + (i * 7919 + rng()) % 200'000);
                h.update(std::span(data).subspan(at, n));
                at += n;
            }
            EXPECT_EQ(hex(h.finalize()), expected) << backend_name(backend);
        }
    }
}

}  // namespace
}  // namespace marvolin
