#include "storage/fs_ops.hpp"

#include <cerrno>
#include <vector>

#include "platform/file.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"

namespace marvolin::storage {

namespace {

// Copies the bytes, permissions and modified time of SOURCE into TARGET and syncs TARGET.
Result<void> copy_contents(file::File& source, file::File& target, const file::Info& source_info) {
    std::vector<std::uint8_t> buffer(1 << 20);
    auto copied = file::read_to_end(source, buffer, [&](std::span<const std::uint8_t> bytes) {
        return target.write_all(bytes);
    });
    if (!copied) {
        return copied;
    }
    if (auto done = target.set_mode(source_info.mode); !done) {
        return done;
    }
    if (auto done = target.set_modified(source_info.modified); !done) {
        return done;
    }
    return target.sync();
}

// Removes TO if it is still the file this copy created.
void discard_partial_copy(const std::filesystem::path& to, const file::Info& created) {
    auto now = file::info(to, file::Links::own);
    if (now && now->device == created.device && now->inode == created.inode) {
        (void)file::remove(to);
    }
}

// Copies FROM to a file TO that must not exist yet; on any failure no file is left at TO, so
// a later attempt never finds a truncated file under that name.
Result<void> copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto source = file::File::open(from, file::Open::read);
    if (!source) {
        return fail(source.error());
    }
    auto source_info = source->info();
    if (!source_info) {
        return fail(source_info.error());
    }
    auto target = file::File::open(to, file::Open::create_new, 0600);
    if (!target) {
        return fail(target.error());
    }
    auto created = target->info();
    if (!created) {
        (void)file::remove(to);
        return fail(created.error());
    }
    auto copied = copy_contents(*source, *target, *source_info);
    if (copied) {
        copied = target->close();
    }
    if (!copied) {
        discard_partial_copy(to, *created);
        return copied;
    }
    // The new entry must be durable before the source is deleted.
    (void)file::sync_folder(folder_of(to));
    return {};
}

}  // namespace

Result<std::uint64_t> free_space_of_target(const std::filesystem::path& path) {
    std::filesystem::path probe = path;
    while (!probe.empty() && !file::info(probe)) {
        auto parent = probe.parent_path();
        probe = parent == probe ? std::filesystem::path() : std::move(parent);
    }
    if (probe.empty()) {
        probe = ".";
    }
    return file::free_space(probe);
}

Result<void> set_modified_time(const std::filesystem::path& path,
                               std::chrono::system_clock::time_point time) {
    auto opened = file::File::open(path, file::Open::write_existing);
    if (!opened) {
        return fail(opened.error());
    }
    if (auto set = opened->set_modified(time); !set) {
        return set;
    }
    return opened->close();
}

Result<void> move_file_no_replace(const std::filesystem::path& from,
                                  const std::filesystem::path& to, MoveMethod method) {
    if (method == MoveMethod::rename_or_copy) {
        auto renamed = file::rename_no_replace(from, to);
        if (renamed) {
            // A placed file is acknowledged to the phone: its new name must survive a power
            // cut, also where the target folder lies on another volume than the data folder.
            (void)file::sync_folder(folder_of(to));
            return renamed;
        }
        if (renamed.error().kind == IoKind::already_exists) {
            return renamed;
        }
        if (file::kind_of(from, file::Links::own) != file::Kind::regular) {
            return renamed;
        }
        if (file::kind_of(to, file::Links::own)) {
            return fail(IoError::from_errno(EEXIST));
        }
        log::debug(log::target::storage, "rename failed, copying instead",
                   {log::display("error", renamed.error().text())});
    }
    if (auto copied = copy_to_new_file(from, to); !copied) {
        return copied;
    }
    return file::remove(from);
}

}  // namespace marvolin::storage
