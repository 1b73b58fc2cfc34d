#include "server/read_buffer.hpp"

#include <sys/mman.h>

#include <new>
#include <vector>

namespace marvolin::server {

namespace {

// Mapped, not taken from the heap: large blocks among the connections' small objects would
// leave the heap fragmented, and memory would not go back after a burst.
std::uint8_t* map_buffer() {
    void* bytes = ::mmap(nullptr, ReadBuffer::kSize, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED) {
        throw std::bad_alloc();
    }
    return static_cast<std::uint8_t*>(bytes);
}

void unmap_buffer(std::uint8_t* bytes) {
    ::munmap(bytes, ReadBuffer::kSize);
}

// Set once this thread's kept buffers are gone: a buffer given back later, by an object that
// outlives them at the thread's end, is unmapped.
thread_local bool kept_gone = false;

// The buffers this thread was given back; unmapped when the thread ends.
struct Kept {
    std::vector<std::uint8_t*> buffers;

    Kept() { buffers.reserve(ReadBuffer::kKeptPerThread); }
    ~Kept() {
        kept_gone = true;
        for (std::uint8_t* bytes : buffers) {
            unmap_buffer(bytes);
        }
    }
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;
};

thread_local Kept kept;

}  // namespace

ReadBuffer ReadBuffer::take() {
    ReadBuffer buffer;
    if (!kept_gone && !kept.buffers.empty()) {
        buffer.bytes_ = kept.buffers.back();
        kept.buffers.pop_back();
    } else {
        buffer.bytes_ = map_buffer();
    }
    return buffer;
}

ReadBuffer::~ReadBuffer() {
    if (bytes_ == nullptr) {
        return;
    }
    if (!kept_gone && kept.buffers.size() < kKeptPerThread) {
        kept.buffers.push_back(bytes_);
    } else {
        unmap_buffer(bytes_);
    }
}

}  // namespace marvolin::server
