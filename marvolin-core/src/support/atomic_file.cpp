#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "support/unique_fd.hpp"

namespace marvolin {

namespace {

// One mutex per target path while somebody writes it. Two generations of the service can
// write the same file around a restart; the fixed temporary name must not be shared.
class PathLocks {
public:
    std::shared_ptr<std::mutex> lock_for(const std::filesystem::path& target) {
        std::error_code ec;
        auto abs = std::filesystem::absolute(target, ec);
        std::string key = (ec ? target : abs).lexically_normal().string();
        std::lock_guard guard(mutex_);
        auto& weak = locks_[key];
        auto strong = weak.lock();
        if (!strong) {
            strong = std::make_shared<std::mutex>();
            weak = strong;
        }
        std::erase_if(locks_, [](const auto& entry) { return entry.second.expired(); });
        return strong;
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

PathLocks& path_locks() {
    static PathLocks locks;
    return locks;
}

}  // namespace

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        return fail(IoError::from_errno(errno));
    }
    if (auto written = write_all(fd.get(), bytes); !written) {
        return written;
    }
    return fd.close();
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return fail(IoError::from_errno(errno));
    }
    std::string out;
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(IoError::from_errno(errno));
        }
        if (n == 0) {
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::filesystem::path atomic_temp_path(const std::filesystem::path& target) {
    std::string name = target.filename().string();
    bool has_extension = name.size() > 1 && name.find('.', 1) != std::string::npos;
    return target.parent_path() / (name + (has_extension ? ".tmp" : "..tmp"));
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
    auto lock = path_locks().lock_for(target);
    std::lock_guard guard(*lock);
    auto temp = atomic_temp_path(target);
    if (auto written = write_whole_file(temp, bytes); !written) {
        return written;
    }
    if (std::rename(temp.c_str(), target.c_str()) == 0) {
        return {};
    }
    ::unlink(target.c_str());
    if (std::rename(temp.c_str(), target.c_str()) == 0) {
        return {};
    }
    return fail(IoError::from_errno(errno));
}

Result<void> write_json_file(const std::filesystem::path& path, const json::Json& value,
                             json::Style style) {
    auto bytes = json::write(value, style);
    if (!bytes) {
        return fail(bytes.error());
    }
    return write_file_atomic(path, *bytes);
}

}  // namespace marvolin
