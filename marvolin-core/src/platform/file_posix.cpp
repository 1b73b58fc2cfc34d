/*
 * Carries out the file operations with POSIX and Linux system calls and turns their failures into
 * Result errors. A File owns its descriptor through UniqueFd, from File::open until close or
 * destruction. Path and descriptor metadata both pass through info_of, so they read alike, while
 * reads and single writes share the retry loop in byte_count. Failures are mostly reported through
 * errno, which has to be read before another call can change it.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace marvolin::file {

namespace {

// Call it straight after the failing call, because any later library or system call may overwrite
// errno.
IoError last_error() {
    return IoError::from_errno(errno);
}

Kind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) {
        return Kind::regular;
    }
    // Sockets, pipes, devices and, when the link itself was examined, symbolic links all count as
    // other.
    return S_ISDIR(mode) ? Kind::directory : Kind::other;
}

// st_mode also holds the file type, which the mask removes: 0100644 becomes 0644. The set-user-ID,
// set-group-ID and sticky bits are kept.
Info info_of(const struct stat& st) {
    return Info{
        .kind = kind_of_mode(st.st_mode),
        .size = static_cast<std::uint64_t>(st.st_size),
        .mode = static_cast<std::uint32_t>(st.st_mode & 07777),
        .modified = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec))),
        .device = static_cast<std::uint64_t>(st.st_dev),
        .inode = static_cast<std::uint64_t>(st.st_ino),
    };
}

int open_flags(Open how) {
    switch (how) {
        case Open::read:
            return O_RDONLY;
        case Open::write_existing:
            return O_WRONLY;
        case Open::append_existing:
            return O_WRONLY | O_APPEND;
        case Open::create_or_truncate:
            return O_WRONLY | O_CREAT | O_TRUNC;
        case Open::create_new:
            // O_EXCL makes the existence check and the creation one step, so two processes cannot
            // both create the name. A symbolic link at the name also counts as taken, even a
            // dangling one.
            return O_WRONLY | O_CREAT | O_EXCL;
    }
    // Reached only by a value outside the enumerators; read-only access then changes nothing on
    // disk.
    return O_RDONLY;
}

timespec to_timespec(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto since_epoch = duration_cast<nanoseconds>(time.time_since_epoch());
    // Rounds down rather than towards zero, because tv_nsec must lie between 0 and 999,999,999. A
    // time 1.25 seconds before the epoch becomes -2 seconds and 750,000,000 nanoseconds.
    const auto whole = floor<seconds>(since_epoch);
    return timespec{static_cast<time_t>(whole.count()),
                    static_cast<long>((since_epoch - whole).count())};
}

// The byte count of a read or write CALL, repeated while a signal interrupts it.
template <typename Call>
Result<std::size_t> byte_count(Call call) {
    for (;;) {
        const ssize_t n = call();
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        // EINTR means the call was interrupted before it moved any bytes, so repeating it neither
        // loses nor doubles data.
        if (errno != EINTR) {
            return fail(last_error());
        }
    }
}

}  // namespace

Result<Info> info(const std::filesystem::path& path, Links links) {
    struct stat st {};
    const int done =
        links == Links::follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (done != 0) {
        return fail(last_error());
    }
    return info_of(st);
}

std::optional<Kind> kind_of(const std::filesystem::path& path, Links links) {
    auto found = info(path, links);
    // Every failure becomes none, so a caller that must tell a missing entry from a refused one
    // needs info instead.
    return found ? std::optional(found->kind) : std::nullopt;
}

Result<File> File::open(const std::filesystem::path& path, Open how, std::uint32_t mode) {
    int fd = -1;
    do {
        // O_CLOEXEC is set in the opening call itself, so a program started from another thread at
        // that moment cannot inherit the descriptor. The mode matters only when the flags include
        // O_CREAT.
        fd = ::open(path.c_str(), open_flags(how) | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail(last_error());
    }
    return File(UniqueFd(fd));
}

Result<std::size_t> File::read_some(std::span<std::uint8_t> buffer) {
    return byte_count([&] { return ::read(fd_.get(), buffer.data(), buffer.size()); });
}

Result<std::size_t> File::write_some(std::span<const std::uint8_t> bytes) {
    return byte_count([&] { return ::write(fd_.get(), bytes.data(), bytes.size()); });
}

Result<void> File::write_all(std::span<const std::uint8_t> bytes) {
    // The namespace is spelled out because the member functions of the same name would otherwise
    // hide the one that takes a descriptor.
    return marvolin::write_all(fd_.get(), bytes);
}

Result<void> File::write_all(std::string_view bytes) {
    return marvolin::write_all(fd_.get(), bytes);
}

Result<void> File::sync() {
    if (::fsync(fd_.get()) != 0) {
        return fail(last_error());
    }
    return {};
}

Result<void> File::set_direct(bool on) {
    // F_SETFL replaces the whole set of changeable flags, so the current ones are read first;
    // otherwise switching direct writes would also drop O_APPEND.
    const int flags = ::fcntl(fd_.get(), F_GETFL);
    if (flags < 0) {
        return fail(last_error());
    }
    const int wanted = on ? flags | O_DIRECT : flags & ~O_DIRECT;
    if (wanted != flags && ::fcntl(fd_.get(), F_SETFL, wanted) != 0) {
        return fail(last_error());
    }
    return {};
}

Result<void> File::truncate(std::uint64_t length) {
    // A longer length extends the file with zero bytes. The file position does not move either
    // way.
    if (::ftruncate(fd_.get(), static_cast<off_t>(length)) != 0) {
        return fail(last_error());
    }
    return {};
}

Result<Info> File::info() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) {
        return fail(last_error());
    }
    return info_of(st);
}

Result<void> File::set_mode(std::uint32_t mode) {
    // Unlike the mode given when creating a file, this one is not narrowed by the umask.
    if (::fchmod(fd_.get(), static_cast<mode_t>(mode & 07777)) != 0) {
        return fail(last_error());
    }
    return {};
}

Result<void> File::set_modified(std::chrono::system_clock::time_point time) {
    // The first entry is the access time, which UTIME_OMIT leaves alone, and the second is the
    // modified time.
    const timespec times[2] = {{0, UTIME_OMIT}, to_timespec(time)};
    if (::futimens(fd_.get(), times) != 0) {
        return fail(last_error());
    }
    return {};
}

Result<void> File::close() {
    return fd_.close();
}

Result<std::string> read_all(const std::filesystem::path& path) {
    auto file = File::open(path, Open::read);
    if (!file) {
        return fail(file.error());
    }
    std::string out;
    std::uint8_t buffer[64 * 1024];
    // The text grows by what was really read, up to 64 KiB at a time, until a read returns 0. A
    // file of 150,000 bytes takes at least three reads and the final empty one. If a read fails,
    // the part already gathered is discarded.
    auto read = read_to_end(*file, buffer, [&](std::span<const std::uint8_t> bytes) {
        out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return Result<void>{};
    });
    if (!read) {
        return fail(read.error());
    }
    return out;
}

Result<void> remove(const std::filesystem::path& path) {
    // A symbolic link is removed itself, not its target, and a directory is refused.
    if (::unlink(path.c_str()) != 0) {
        return fail(last_error());
    }
    return {};
}

Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Within one file system the swap is atomic, so TO names either the old file or the new one; a
    // move to another file system fails.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return fail(last_error());
    }
    return {};
}

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    // EINVAL and ENOSYS say that the file system or the kernel lacks this rename, so the fallback
    // is tried. Other errors, such as a taken name, are final.
    if (errno != EINVAL && errno != ENOSYS) {
        return fail(last_error());
    }
    // link fails when TO exists, which keeps the promise not to replace. Until FROM is unlinked,
    // both names lead to the same file.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return fail(last_error());
    }
    if (::unlink(from.c_str()) != 0) {
        // Saved before the undo, whose own unlink could overwrite errno; the caller should learn
        // why FROM could not be removed.
        const IoError error = last_error();
        ::unlink(to.c_str());
        return fail(error);
    }
    return {};
}

Result<void> sync_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return fail(last_error());
    }
    // A file system that answers EINVAL or ENOTSUP has no folder sync, which counts as success;
    // other errors are reported.
    if (::fsync(fd.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
        return fail(last_error());
    }
    return {};
}

Result<void> create_private_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    // A single relative name such as "data" has no parent, and there is nothing to create before
    // it.
    if (folder.has_parent_path()) {
        std::filesystem::create_directories(folder.parent_path(), ec);
        if (ec) {
            return fail(IoError::from_error_code(ec));
        }
    }
    // Made with its mode, so it is never open to others, not even for a moment.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        // Kept because is_directory makes system calls that may change errno. An existing folder
        // is a success, while a file in its place is reported with the original EEXIST.
        const int err = errno;
        if (err != EEXIST || !std::filesystem::is_directory(folder, ec)) {
            return fail(IoError::from_errno(err));
        }
    }
    return {};
}

Result<std::uint64_t> free_space(const std::filesystem::path& path) {
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0) {
        return fail(last_error());
    }
    // f_bavail leaves out blocks reserved for privileged users and counts in units of f_frsize.
    // Widening comes before multiplying: 2,000,000 blocks of 4096 bytes are 8,192,000,000, more
    // than 32 bits hold.
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

std::optional<std::string> environment(std::string_view name) {
    // A string_view need not end in a null character, which getenv requires, hence the temporary
    // string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

}  // namespace marvolin::file
