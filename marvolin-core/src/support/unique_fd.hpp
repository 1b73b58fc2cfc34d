// A file descriptor that closes itself, and the write loop every file writer needs.
#pragma once

#include <unistd.h>

#include <span>
#include <string_view>
#include <utility>

#include "support/error.hpp"

namespace marvolin {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) {
            ::close(std::exchange(fd_, -1));
        }
    }
    // Closes now so that a failing close (a late write error on some file systems) is seen.
    Result<void> close();

private:
    int fd_ = -1;
};

// Writes every byte, repeating partial and interrupted writes; a write that takes no byte is
// the error "write zero".
Result<void> write_all(int fd, std::span<const std::uint8_t> bytes);
Result<void> write_all(int fd, std::string_view bytes);

}  // namespace marvolin
