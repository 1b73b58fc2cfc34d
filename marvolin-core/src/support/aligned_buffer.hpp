// A fixed-size, zero-filled heap buffer that starts on a page boundary. The kernel copies file
// data to and from page-aligned memory faster, and writes that bypass the page cache need it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <utility>

namespace marvolin {

class AlignedBuffer {
public:
    static constexpr std::size_t alignment = 4096;

    explicit AlignedBuffer(std::size_t size)
        : data_(static_cast<std::uint8_t*>(::operator new(size, align_val))), size_(size) {
        std::memset(data_, 0, size_);
    }
    ~AlignedBuffer() { release(); }
    AlignedBuffer(AlignedBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    std::span<std::uint8_t> bytes() { return {data_, size_}; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    std::size_t size() const { return size_; }

private:
    static constexpr std::align_val_t align_val{alignment};

    void release() {
        if (data_ != nullptr) {
            ::operator delete(data_, align_val);
        }
    }

    std::uint8_t* data_;
    std::size_t size_;
};

}  // namespace marvolin
