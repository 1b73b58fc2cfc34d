// The order in which state files and placed files reach the disk. This program replaces the C
// library's fsync, rename and unlink with versions that note each call by path and then make it, so
// a test sees the sequence a power cut could interrupt, and can make one sync fail.
#include <dlfcn.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "identity.hpp"
#include "index.hpp"
#include "storage/placement.hpp"
#include "support/atomic_file.hpp"
#include "testing/temp_dir.hpp"

namespace {

// The replaced C functions have no parameter to carry a context, so they and the tests meet in one
// process-wide recorder. The mutex guards the other fields, as calls may come from several
// threads.
struct Recorder {
    std::mutex mutex;
    std::optional<std::filesystem::path> root;  // recording below this folder
    std::vector<std::string> calls;
    std::string failing_sync;  // a path whose fsync fails with EIO
};

Recorder& recorder() {
    // Built on first use, so a call made while other globals are still being constructed finds it
    // ready.
    static Recorder r;
    return r;
}

// fsync gets only a descriptor; the link below /proc/self/fd gives the path back with symbolic
// links resolved. readlink adds no terminator, so the length comes from its result. A failure
// gives an empty string.
std::string fd_path(int fd) {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof(buffer));
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// Notes OP with its paths, shown relative to the recorded folder; false when not recording.
bool note(std::string_view op, std::initializer_list<std::string> paths) {
    auto& r = recorder();
    std::lock_guard guard(r.mutex);
    if (!r.root) {
        return false;
    }
    std::string call(op);
    for (const auto& path : paths) {
        // The recorded folder itself comes out as ".", which is why its own sync reads "fsync ."
        // in the expected lists.
        call += ' ' + std::filesystem::path(path).lexically_relative(*r.root).string();
    }
    r.calls.push_back(call);
    return true;
}

template <class F>
F* next_definition(const char* name) {
    // RTLD_NEXT looks past this program to the next definition, the C library's. Calling the
    // function by its plain name would lead back to the replacement here.
    return reinterpret_cast<F*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
    static auto* real = next_definition<int(int)>("fsync");
    const std::string path = fd_path(fd);
    if (note("fsync", {path})) {
        // note has released the mutex by now. It is not recursive, so calling note with it held
        // would deadlock. A sync chosen to fail is still noted, but never reaches the real fsync.
        std::lock_guard guard(recorder().mutex);
        if (path == recorder().failing_sync) {
            errno = EIO;
            return -1;
        }
    }
    return real(fd);
}

extern "C" int rename(const char* from, const char* to) noexcept {
    static auto* real = next_definition<int(const char*, const char*)>("rename");
    // The paths are resolved before the real call, while the source still exists. weakly_canonical
    // accepts a target that does not exist yet, and its result can be compared with the canonical
    // root.
    note("rename", {std::filesystem::weakly_canonical(from).string(),
                    std::filesystem::weakly_canonical(to).string()});
    return real(from, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to,
                         unsigned int flags) noexcept {
    static auto* real =
        next_definition<int(int, const char*, int, const char*, unsigned int)>("renameat2");
    // Noted as "rename" as well, so the expected lists do not depend on which call is used. The
    // folder descriptors are ignored, so the noted paths are right only for absolute paths or ones
    // relative to the working folder.
    note("rename", {std::filesystem::weakly_canonical(from).string(),
                    std::filesystem::weakly_canonical(to).string()});
    return real(from_dir, from, to_dir, to, flags);
}

extern "C" int unlink(const char* path) noexcept {
    static auto* real = next_definition<int(const char*)>("unlink");
    // The note says that the call was made, not that it succeeded: removing a file that does not
    // exist is listed too.
    note("unlink", {std::filesystem::weakly_canonical(path).string()});
    return real(path);
}

namespace marvolin {
namespace {

using ::testing::ElementsAre;

// Records the calls below DIR while it lives.
class Recording {
public:
    // There is one recorder, so only one Recording may live at a time. The folder is made
    // canonical because fd_path returns resolved paths. Calls and a chosen failure left by an
    // earlier test are dropped here.
    explicit Recording(const std::filesystem::path& dir) {
        auto& r = recorder();
        std::lock_guard guard(r.mutex);
        r.root = std::filesystem::canonical(dir);
        r.calls.clear();
        r.failing_sync.clear();
    }
    ~Recording() {
        std::lock_guard guard(recorder().mutex);
        // Clearing root is enough to end a chosen failure too: note then returns false, and fsync
        // looks at failing_sync only after a true.
        recorder().root.reset();
    }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // Must follow the constructor, which clears the choice. The file need not exist yet, as with a
    // temporary file that the tested call will create.
    void fail_sync_of(const std::filesystem::path& path) {
        std::lock_guard guard(recorder().mutex);
        recorder().failing_sync = std::filesystem::weakly_canonical(path).string();
    }
    std::vector<std::string> calls() {
        std::lock_guard guard(recorder().mutex);
        // Hands over the list and leaves an empty one, so each expectation covers only the calls
        // since the last.
        return std::exchange(recorder().calls, {});
    }
};

TEST(DurableWrites, AtomicWriteSyncsTheDataBeforeTheRenameAndTheFolderAfterIt) {
    testing::TempDir dir;
    testing::write_file(dir / "sessions.json", "old");
    Recording recording(dir.path());
    ASSERT_TRUE(write_file_atomic(dir / "sessions.json", "new"));
    // Renaming before the data is synced could leave the final name on incomplete content after a
    // power cut. The folder's sync then makes the rename itself last.
    EXPECT_THAT(recording.calls(),
                ElementsAre("fsync sessions.json.tmp", "rename sessions.json.tmp sessions.json",
                            "fsync ."));
    EXPECT_EQ(testing::read_file(dir / "sessions.json"), "new");
}

TEST(DurableWrites, AFailedSyncFailsTheWrite) {
    testing::TempDir dir;
    testing::write_file(dir / "sessions.json", "old");
    {
        Recording recording(dir.path());
        recording.fail_sync_of(dir / "sessions.json.tmp");
        auto written = write_file_atomic(dir / "sessions.json", "new");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), IoError::from_errno(EIO));
        // The failure comes before the rename, so the target still has its old content.
        EXPECT_EQ(testing::read_file(dir / "sessions.json"), "old");
    }
    {
        // The rename is done, but not known to be durable.
        Recording recording(dir.path());
        recording.fail_sync_of(dir.path());
        EXPECT_FALSE(write_file_atomic(dir / "sessions.json", "new"));
    }
}

TEST(DurableWrites, NewFoldersAreSyncedIntoTheirParents) {
    testing::TempDir dir;
    Recording recording(dir.path());
    IndexStore store(dir / "data" / "index");
    ASSERT_TRUE(save_index(store, "K"));
    // A new folder's name is stored in its parent: "fsync ." secures data, and "fsync data"
    // secures index. The unlink is listed although this new store has no journal yet.
    EXPECT_THAT(recording.calls(),
                ElementsAre("fsync .", "fsync data", "fsync data/index/K.json.tmp",
                            "rename data/index/K.json.tmp data/index/K.json", "fsync data/index",
                            "unlink data/index/K.journal"));
}

TEST(DurableWrites, IdentityFilesAndTheirFolderAreSyncedBeforeTheIdentityIsUsed) {
    testing::TempDir dir;
    {
        // The inner block ends this Recording before the next begins; its destructor would
        // otherwise switch the later one off.
        Recording recording(dir.path());
        ASSERT_TRUE(load_or_create_identity(dir / "identity", "PC"));
        EXPECT_THAT(recording.calls(), ElementsAre("fsync .", "fsync identity/cert.pem",
                                                   "fsync identity/key.pem", "fsync identity"));
    }
    // With the key gone the next call has to write it again, so the chosen failure is met. The
    // error must name the file as well as the cause.
    std::filesystem::remove(dir / "identity" / "key.pem");
    Recording recording(dir.path());
    recording.fail_sync_of(dir / "identity" / "key.pem");
    auto failed = load_or_create_identity(dir / "identity", "PC");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "io error at " + (dir / "identity" / "key.pem").string() +
                                         ": " + IoError::from_errno(EIO).text());
}

TEST(DurableWrites, APlacedFileAndItsNewFoldersAreSyncedBeforeItCountsAsStored) {
    testing::TempDir dir;
    testing::write_file(dir / "upload.tmp", "photo");
    // t exists before recording starts, so its own name needs no sync; only Phone and 2024 are
    // new. The sync of 2024 comes after the rename because it has to cover the new name a.jpg.
    std::filesystem::create_directory(dir / "t");
    Recording recording(dir.path());
    auto placed =
        storage::place_file(dir / "upload.tmp", dir / "t" / "Phone" / "2024", "a.jpg", "h");
    ASSERT_TRUE(placed);
    EXPECT_THAT(recording.calls(),
                ElementsAre("fsync t", "fsync t/Phone", "rename upload.tmp t/Phone/2024/a.jpg",
                            "fsync t/Phone/2024"));
}

IndexEntry entry(std::string name) {
    return IndexEntry{name, 1, "h", "/t/" + name, {}, {}};
}

TEST(DurableWrites, TheJournalGoesOnlyOnceTheIndexReplacingItIsDurable) {
    testing::TempDir dir;
    {
        IndexStore writer(dir.path());
        std::vector<IndexEntry> entries;
        for (int i = 0; i < 8; ++i) {
            entries.push_back(entry("f" + std::to_string(i)));
        }
        ASSERT_TRUE(set_index_entries(writer, "K", std::move(entries)));
    }
    IndexStore store(dir.path());
    // Loads the index before recording starts, so that whatever calls the load makes stay out of
    // the lists below.
    ASSERT_TRUE(index_entries(store, "K"));
    Recording recording(dir.path());
    ASSERT_TRUE(add_index_entry(store, "K", entry("a")));
    // A new journal's name is synced too.
    EXPECT_THAT(recording.calls(), ElementsAre("fsync K.journal", "fsync ."));
    ASSERT_TRUE(add_index_entry(store, "K", entry("b")));
    EXPECT_THAT(recording.calls(), ElementsAre("fsync K.journal"));
    // A quarter of the 8 entries is 2, so the first two additions stay in the journal and the
    // third folds it. The journal is removed only after the folder's sync, so at every step a
    // durable file holds the new entries.
    ASSERT_TRUE(add_index_entry(store, "K", entry("c")));  // past a quarter: folded
    EXPECT_THAT(recording.calls(),
                ElementsAre("fsync K.journal", "fsync K.json.tmp", "rename K.json.tmp K.json",
                            "fsync .", "unlink K.journal"));
}

}  // namespace
}  // namespace marvolin
