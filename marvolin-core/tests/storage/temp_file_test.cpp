/*
 * Runs an appending file writer against real file systems and checks two things: that a file ends
 * up as its old content followed by the new, and that page-aligned stretches stay out of the page
 * cache. The tests run once per listed file system, in a folder that the fixture makes below that
 * file system's parent. The content comes from a seeded pattern, and AlignedBuffer decides where
 * in a page the source memory begins. For the cache test, the kernel is asked afterwards which
 * pages of the finished file are resident.
 */
#include "storage/temp_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/aligned_buffer.hpp"
#include "support/unique_fd.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::storage {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::size_t kPage = AppendFile::direct_alignment;
constexpr std::size_t kMiB = 1024 * 1024;

// Without the shift the bytes would repeat every 256, and a block written to the wrong place could
// pass unnoticed. i >> 11 changes every 2048 bytes, so neighbouring 4 KiB blocks differ; the whole
// repeats only after 512 KiB.
std::string pattern(std::size_t len, std::size_t seed) {
    std::string out(len, '\0');
    for (std::size_t i = 0; i < len; ++i) {
        out[i] = static_cast<char>((i * 131 + seed) ^ (i >> 11));
    }
    return out;
}

// Whether the file system below DIR takes writes past the page cache at all.
bool takes_direct_writes(const fs::path& dir) {
    const auto probe = dir / "probe";
    UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_DIRECT | O_CLOEXEC, 0600));
    fd.reset();
    fs::remove(probe);
    return fd.valid() || errno != EINVAL;
}

// How many of the pages of PATH in [FROM, TO) are in the page cache.
std::size_t cached_pages(const fs::path& path, std::size_t from, std::size_t to) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const std::size_t len = fs::file_size(path);
    // Mapping the file reads none of it in, so mincore reports what the writer left behind.
    // Touching the mapping before that call would change the answer.
    void* map = ::mmap(nullptr, len, PROT_READ, MAP_SHARED, fd.get(), 0);
    EXPECT_NE(map, MAP_FAILED);
    // mincore fills one byte per page, counting a partial last page, hence the rounding up. kPage
    // has to equal the system's page size for this to fit.
    std::vector<unsigned char> resident((len + kPage - 1) / kPage);
    EXPECT_EQ(::mincore(map, len, resident.data()), 0);
    ::munmap(map, len);
    // Both bounds are divided down to page numbers, so a caller that wants a partial last page
    // must round its end up. Only the lowest bit of each byte means resident.
    return static_cast<std::size_t>(std::count_if(resident.begin() + from / kPage,
                                                  resident.begin() + to / kPage,
                                                  [](unsigned char r) { return r & 1; }));
}

struct Filesystem {
    const char* name;
    const char* parent;
};

class AppendFileTest : public ::testing::TestWithParam<Filesystem> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running too, so no test reaches an empty dir_.
        if (!fs::is_directory(GetParam().parent) || ::access(GetParam().parent, W_OK) != 0) {
            GTEST_SKIP() << GetParam().parent << " is not writable here";
        }
        dir_.emplace(GetParam().parent);
    }
    std::optional<TempDir> dir_;
};

// Appends DATA to a file that already holds START bytes, in two calls, from memory laid out
// the way the upload's write blocks are: at the file position's place within a page.
TEST_P(AppendFileTest, AppendsEveryByteFromAnyStartAndLength) {
    struct Case {
        std::size_t start;
        std::size_t len;
    };
    // The starts are an empty file, the middle of a page, a page boundary and one byte short of
    // one. The last case needs all three kinds of piece: one byte to fill the first page, one
    // whole page, and one byte left over.
    for (Case c :
         {Case{0, 100}, Case{0, 2 * kMiB}, Case{0, kMiB + 777}, Case{1000, 100},
          Case{1000, 2 * kMiB}, Case{1000, kMiB + 777}, Case{2 * kPage, 100},
          Case{2 * kPage, 2 * kMiB}, Case{2 * kPage, kMiB + 777}, Case{kPage - 1, kPage + 2}}) {
        SCOPED_TRACE(fmt::format("start {} length {}", c.start, c.len));
        const auto path = *dir_ / fmt::format("upload-{}-{}", c.start, c.len);
        const std::string head = pattern(c.start, 1);
        const std::string data = pattern(c.len, 2);
        write_file(path, head);

        // A start of 1000 gives a lead of 1000, and 2 * kPage gives 0. Memory and file position
        // then reach the next page boundary after the same number of bytes.
        const std::size_t lead = c.start % kPage;
        AlignedBuffer memory(lead + c.len);
        std::memcpy(memory.bytes().data() + lead, data.data(), c.len);
        const auto bytes = memory.bytes().subspan(lead, c.len);
        // The first call takes two thirds, rounded up: 100 bytes are split into 67 and 33. The
        // second call usually has to go on from the middle of a page.
        const std::size_t first = c.len - c.len / 3;

        auto file = AppendFile::open(path);
        ASSERT_TRUE(file) << file.error().text();
        ASSERT_TRUE(file->write_all(bytes.first(first)));
        ASSERT_TRUE(file->write_all(bytes.subspan(first)));
        EXPECT_EQ(file->position(), c.start + c.len);
        ASSERT_TRUE(file->sync());
        file->close();
        EXPECT_TRUE(read_file(path) == head + data);
    }
}

// Memory that is not aligned like the file position goes through the cache, whole.
TEST_P(AppendFileTest, MisalignedMemoryIsWrittenToo) {
    const auto path = *dir_ / "upload";
    write_file(path, "");
    const std::string data = pattern(kMiB + 3, 3);
    // The spare byte lets the data begin at an odd address while the file position is 0, so the
    // two never reach a page boundary together.
    std::vector<std::uint8_t> memory(data.size() + 1);
    std::memcpy(memory.data() + 1, data.data(), data.size());
    auto file = AppendFile::open(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all(std::span(memory).subspan(1)));
    file->close();
    EXPECT_TRUE(read_file(path) == data);
}

// Aligned stretches bypass the cache where the file system allows it; the unaligned head and
// tail do not.
TEST_P(AppendFileTest, AlignedStretchesLeaveThePageCacheAlone) {
    if (std::string_view(GetParam().name) == "tmpfs" || !takes_direct_writes(dir_->path())) {
        GTEST_SKIP() << "every page of this file system lives in the cache";
    }
    const auto path = *dir_ / "upload";
    write_file(path, pattern(1000, 4));
    AlignedBuffer memory(4 * kMiB);
    const auto bytes = memory.bytes().subspan(1000, 3 * kMiB);
    auto file = AppendFile::open(path);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write_all(bytes));
    file->close();
    const std::size_t end = 1000 + 3 * kMiB;
    // With 4096-byte pages, end is 3146728, which lies in page 768. Page 0 holds the old bytes and
    // the head, pages 1 to 767 were written directly, and page 768 holds the 1000-byte tail.
    EXPECT_EQ(cached_pages(path, 0, kPage), 1u);
    EXPECT_EQ(cached_pages(path, kPage, end / kPage * kPage), 0u);
    EXPECT_EQ(cached_pages(path, end / kPage * kPage, end + kPage - 1), 1u);
}

// The names become part of the test names, so they must be unique and alphanumeric. The cache test
// also compares against "tmpfs".
INSTANTIATE_TEST_SUITE_P(EachFilesystem, AppendFileTest,
                         ::testing::Values(Filesystem{"disk", "/var/tmp"},
                                           Filesystem{"tmpfs", "/dev/shm"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marvolin::storage
