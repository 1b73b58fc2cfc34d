// The buffer a TLS connection reads ciphertext from its socket into. Connections take one only
// while bytes are there to read and give it back before they wait, so a thread needs a few at
// a time, however many connections it serves: each thread keeps the ones given back for the
// next, rather than mapping and unmapping one per read (each unmap flushes the TLB of every
// CPU that runs a thread of the process).
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace marvolin::server {

class ReadBuffer {
public:
    static constexpr std::size_t kSize = 256 * 1024;
    // Buffers a thread keeps once given back; more are unmapped.
    static constexpr std::size_t kKeptPerThread = 2;

    ReadBuffer() = default;
    // One the calling thread kept, else a newly mapped one. Throws std::bad_alloc.
    static ReadBuffer take();
    // Gives the buffer back to the calling thread.
    ~ReadBuffer();
    ReadBuffer(ReadBuffer&& other) noexcept : bytes_(std::exchange(other.bytes_, nullptr)) {}
    ReadBuffer& operator=(ReadBuffer&& other) noexcept {
        std::swap(bytes_, other.bytes_);
        return *this;
    }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    std::uint8_t* data() const { return bytes_; }
    explicit operator bool() const { return bytes_ != nullptr; }

private:
    std::uint8_t* bytes_ = nullptr;
};

}  // namespace marvolin::server
