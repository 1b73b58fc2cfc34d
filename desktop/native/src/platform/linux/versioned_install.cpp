/*
 * Puts a program version in its own folder, moves the "current" link to it and then starts it in
 * place of this process. The order matters: the file is whole, synced and renamed before the link
 * moves, and the link moves before the process is replaced. A failed step ends the install with
 * its error, so the link is not moved to a program that could not be written.
 */
#include "platform/linux/versioned_install.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "support/unique_fd.hpp"

namespace marvolin::desktop::platform::linux_os {

namespace fs = std::filesystem;

namespace {

std::string errno_text(std::string_view what, const fs::path& path, int err) {
    return std::string(what) + " " + path.string() + ": " + IoError::from_errno(err).text();
}

// A rename is a change to the folder, so the folder itself must be synced for it to outlast a
// power cut.
Result<void, std::string> sync_folder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0) {
        return fail(errno_text("could not sync", folder, errno));
    }
    return {};
}

Result<void, std::string> write_program(const fs::path& target, std::string_view program) {
    // In the target's own folder, so the rename stays within one file system and is atomic.
    // O_TRUNC below clears what an interrupted run left here.
    const fs::path part = fs::path(target).concat(".part");
    UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
    if (!fd.valid()) {
        return fail(errno_text("could not create", part, errno));
    }
    // The mode of a new file is cut by the umask; the program must be runnable.
    if (::fchmod(fd.get(), 0755) != 0) {
        return fail(errno_text("could not make runnable", part, errno));
    }
    if (auto w = write_all(fd.get(), program); !w) {
        return fail("could not write " + part.string() + ": " + w.error().text());
    }
    // The bytes must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd.get()) != 0) {
        return fail(errno_text("could not sync", part, errno));
    }
    // Closed before the program is started, because Linux refuses to exec a file still open for
    // writing. Closing can also report a late write error.
    if (auto c = fd.close(); !c) {
        return fail("could not write " + part.string() + ": " + c.error().text());
    }
    if (::rename(part.c_str(), target.c_str()) != 0) {
        return fail(errno_text("could not put in place", target, errno));
    }
    return sync_folder(target.parent_path());
}

// A new link beside "current", renamed over it: the swap is atomic, so a start at any moment
// finds either the old version or the new one.
Result<void, std::string> point_current_at(const fs::path& home, const fs::path& relative) {
    const fs::path link = home / "current";
    const fs::path fresh = home / "current.new";
    // A link left by an interrupted run would make symlink fail with EEXIST; finding none is the
    // normal case.
    if (::unlink(fresh.c_str()) != 0 && errno != ENOENT) {
        return fail(errno_text("could not remove", fresh, errno));
    }
    if (::symlink(relative.c_str(), fresh.c_str()) != 0) {
        return fail(errno_text("could not create", fresh, errno));
    }
    if (::rename(fresh.c_str(), link.c_str()) != 0) {
        return fail(errno_text("could not replace", link, errno));
    }
    return sync_folder(home);
}

}  // namespace

Result<fs::path, std::string> program_data_home(const Environment& env) {
    // A relative or empty value counts as unset, and HOME is tried instead.
    if (auto xdg = env.get("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
        return fs::path(*xdg) / "marvolin";
    }
    auto home = env.get("HOME");
    if (!home || !fs::path(*home).is_absolute()) {
        return fail(
            std::string("no data folder for updates: neither XDG_DATA_HOME nor HOME is set"));
    }
    return fs::path(*home) / ".local" / "share" / "marvolin";
}

Result<void, std::string> VersionedInstall::install(std::string_view version,
                                                    std::string_view program) {
    // Kept relative for the link, which resolves it from its own folder: "current" then reads
    // "versions/1.2.0", for example.
    const fs::path relative = fs::path("versions") / version;
    const fs::path folder = home_ / relative;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        return fail("could not create " + folder.string() + ": " +
                    IoError::from_error_code(ec).text());
    }
    const fs::path executable = folder / kProgramFileName;
    if (auto w = write_program(executable, program); !w) {
        return w;
    }
    if (auto p = point_current_at(home_, relative); !p) {
        return p;
    }
    return replacer_->replace_process(executable);
}

Result<void, std::string> ExecvReplacer::replace_process(const fs::path& executable) {
    if (before_exec_) {
        before_exec_();
    }
    // This marks the descriptors and closes none, so they still work in this process if execv
    // fails.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        return fail(std::string("could not mark descriptors close-on-exec: ") +
                    IoError::from_errno(errno).text());
    }
    const std::string path = executable.string();
    char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    // Reached only on failure, since a successful execv does not return.
    return fail(errno_text("could not start", executable, errno));
}

}  // namespace marvolin::desktop::platform::linux_os
