#include "support/atomic_file.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "platform/file.hpp"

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

Result<void> write_whole_file(const std::filesystem::path& path, std::string_view bytes,
                              Flush flush) {
    auto opened = file::File::open(path, file::Open::create_or_truncate);
    if (!opened) {
        return fail(opened.error());
    }
    if (auto written = opened->write_all(bytes); !written) {
        return written;
    }
    if (flush == Flush::to_disk) {
        if (auto synced = opened->sync(); !synced) {
            return synced;
        }
    }
    return opened->close();
}

std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
    return file::read_all(path);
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
    // Synced before the rename: a rename can reach the disk before the data it names, and a
    // cut would then leave an empty or partly written file under the target's name.
    if (auto written = write_whole_file(temp, bytes, Flush::to_disk); !written) {
        return written;
    }
    auto renamed = file::rename_replacing(temp, target);
    if (!renamed) {
        (void)file::remove(target);
        renamed = file::rename_replacing(temp, target);
    }
    if (!renamed) {
        return renamed;
    }
    return file::sync_folder(folder_of(target));
}

}  // namespace marvolin
