#include "storage/fs_ops.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/unique_fd.hpp"

namespace marvolin::storage {

namespace {

IoError last_error() {
    return IoError::from_errno(errno);
}

timespec to_timespec(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
    const auto whole = floor<seconds>(since_epoch);
    return timespec{static_cast<time_t>(whole.count()),
                    static_cast<long>((since_epoch - whole).count())};
}

bool entry_exists(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_plain_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A rename that fails with EEXIST rather than replace TO. Where the file system does not know
// the no-replace flag, a hard link gives the same guarantee.
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return fail(last_error());
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return fail(last_error());
    }
    if (::unlink(from.c_str()) != 0) {
        const IoError error = last_error();
        ::unlink(to.c_str());
        return fail(error);
    }
    return {};
}

// Copies the bytes, permissions and modified time of SOURCE into TARGET and syncs TARGET.
Result<void> copy_contents(int source, int target, const struct stat& source_stat) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(source, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(last_error());
        }
        if (n == 0) {
            break;
        }
        if (auto written =
                write_all(target, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            !written) {
            return written;
        }
    }
    const timespec times[2] = {{0, UTIME_OMIT}, source_stat.st_mtim};
    if (::fchmod(target, source_stat.st_mode & 07777) != 0 || ::futimens(target, times) != 0 ||
        ::fsync(target) != 0) {
        return fail(last_error());
    }
    return {};
}

// Makes the new directory entry durable before the source is deleted; file systems that
// cannot sync a folder are left as they are.
void sync_parent_folder(const std::filesystem::path& file) {
    const auto parent = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    UniqueFd folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        ::fsync(folder.get());
    }
}

// Removes TO if it is still the file this copy created.
void discard_partial_copy(const std::filesystem::path& to, const struct stat& created) {
    struct stat now {};
    if (::lstat(to.c_str(), &now) == 0 && now.st_dev == created.st_dev &&
        now.st_ino == created.st_ino) {
        ::unlink(to.c_str());
    }
}

// Copies FROM to a file TO that must not exist yet; on any failure no file is left at TO, so
// a later attempt never finds a truncated file under that name.
Result<void> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat source_stat {};
    if (!source.valid() || ::fstat(source.get(), &source_stat) != 0) {
        return fail(last_error());
    }
    UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    struct stat created {};
    if (!target.valid()) {
        return fail(last_error());
    }
    if (::fstat(target.get(), &created) != 0) {
        const IoError error = last_error();
        ::unlink(to.c_str());
        return fail(error);
    }
    auto copied = copy_contents(source.get(), target.get(), source_stat);
    if (copied) {
        copied = target.close();
    }
    if (!copied) {
        discard_partial_copy(to, created);
        return copied;
    }
    sync_parent_folder(to);
    return {};
}

}  // namespace

Result<std::uint64_t> free_space_of_target(const std::filesystem::path& path) {
    std::filesystem::path probe = path;
    struct stat st {};
    while (!probe.empty() && ::stat(probe.c_str(), &st) != 0) {
        auto parent = probe.parent_path();
        probe = parent == probe ? std::filesystem::path() : std::move(parent);
    }
    if (probe.empty()) {
        probe = ".";
    }
    struct statvfs volume {};
    if (::statvfs(probe.c_str(), &volume) != 0) {
        return fail(last_error());
    }
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

Result<void> set_modified_time(const std::filesystem::path& file,
                               std::chrono::system_clock::time_point time) {
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return fail(last_error());
    }
    const timespec times[2] = {{0, UTIME_OMIT}, to_timespec(time)};
    if (::futimens(fd.get(), times) != 0) {
        return fail(last_error());
    }
    return fd.close();
}

Result<void> move_file_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to, MoveMethod method) {
    if (method == MoveMethod::rename_or_copy) {
        auto renamed = rename_no_replace(from, to);
        if (renamed || renamed.error().kind == IoKind::already_exists) {
            return renamed;
        }
        if (!is_plain_file(from)) {
            return renamed;
        }
        if (entry_exists(to)) {
            return fail(IoError::from_errno(EEXIST));
        }
        log::debug(log::target::storage, "rename failed, copying instead",
                   {log::display("error", renamed.error().text())});
    }
    if (auto copied = copy_to_new_file(from, to); !copied) {
        return copied;
    }
    if (::unlink(from.c_str()) != 0) {
        return fail(last_error());
    }
    return {};
}

}  // namespace marvolin::storage
