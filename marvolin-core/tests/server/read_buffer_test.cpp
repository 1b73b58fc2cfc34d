#include "server/read_buffer.hpp"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace marvolin::server {
namespace {

// A buffer given back is what the next connection on the same thread reads into; another
// thread maps its own; past what a thread keeps, buffers go back to the system.
TEST(ReadBuffer, GivenBackBufferServesTheNextReadOnItsThreadOnly) {
    std::uint8_t* first = nullptr;
    {
        ReadBuffer buffer = ReadBuffer::take();
        ASSERT_TRUE(buffer);
        first = buffer.data();
        first[ReadBuffer::kSize - 1] = 7;  // the whole buffer is usable
    }
    std::uint8_t* elsewhere = nullptr;
    std::thread([&] {
        ReadBuffer other = ReadBuffer::take();
        elsewhere = other.data();
    }).join();
    EXPECT_NE(elsewhere, first);
    ReadBuffer again = ReadBuffer::take();
    EXPECT_EQ(again.data(), first);

    // Taken and given back together, more than a thread keeps: the first ones given back come
    // again, the rest went to the system.
    std::vector<ReadBuffer> many(ReadBuffer::kKeptPerThread + 2);
    for (ReadBuffer& buffer : many) {
        buffer = ReadBuffer::take();
    }
    std::set<std::uint8_t*> kept;
    for (std::size_t i = 0; i < many.size(); ++i) {
        if (i < ReadBuffer::kKeptPerThread) {
            kept.insert(many[i].data());
        }
        many[i] = ReadBuffer();
    }
    std::set<std::uint8_t*> taken_again;
    for (ReadBuffer& buffer : many) {
        buffer = ReadBuffer::take();
        taken_again.insert(buffer.data());
    }
    for (std::uint8_t* bytes : kept) {
        EXPECT_TRUE(taken_again.contains(bytes));
    }
}

}  // namespace
}  // namespace marvolin::server
