// The per-phone index: every file stored for a phone, what makes backups incremental. One
// compact JSON file per phone in the data directory's "index" folder, named by the phone's
// fingerprint, loaded into a cache on first use. The caller holds the index lock around every
// call and while it uses a list it got from the store.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices.hpp"
#include "index_list.hpp"
#include "support/error.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace marvolin {

// The content of one index file.
struct DeviceIndex {
    std::vector<IndexEntry> entries;
};

// The one key of an index file: {"entries":[...]}.
inline constexpr std::string_view kIndexEntriesKey = "entries";

// What a key's journal ("<key>.journal" beside its index file) holds beyond the index file.
// New entries go there, one line each, so that a stored file costs one short synced write
// instead of a rewrite of the whole index.
struct IndexJournal {
    std::size_t pending = 0;   // entries in the journal and not yet in the index file
    bool index_behind = true;  // the index file lacks entries the journal does not hold either
};

// A complete journal line that does not read as an entry. Loading leaves it out, and the fold
// that follows drops it from the disk; the phone then sends that file again.
struct SkippedJournalLine {
    std::string key;
    std::filesystem::path journal;
    std::size_t line = 0;  // counted from 1
    std::string error;
};

// An index whose last load failed, until a load succeeds.
struct UnreadableIndex {
    std::filesystem::path file;  // the file the load failed on
    bool reported = false;
};

struct IndexStore {
    explicit IndexStore(std::filesystem::path dir) : index_dir(std::move(dir)) {}

    std::filesystem::path index_dir;  // the data directory's "index" folder
    // The indexes loaded or set so far; only a merge removes a key.
    std::map<std::string, IndexList, std::less<>> cache;
    std::map<std::string, IndexJournal, std::less<>> journals;
    // Lines skipped by loads, kept until the holder of the lock takes them to log: only the
    // caller knows how to name the phone.
    std::vector<SkippedJournalLine> skipped_lines;
    std::map<std::string, UnreadableIndex, std::less<>> unreadable;
};

// The entries of an index file's text. The usual compact shape is read one entry at a time;
// any other text goes to the strict reader, whose errors place the fault.
Result<IndexList> read_index_text(std::string_view text);

// What a journal's lines hold.
struct JournalLines {
    std::vector<IndexEntry> entries;
    std::vector<SkippedJournalLine> skipped;
};

// The entries of a journal's text, line by line. A line that does not read is skipped, so that
// one damaged line costs one file and not the phone's whole index; so is a last line without
// its line feed (a write cut off before it was synced, never answered). KEY and PATH name the
// journal in what is skipped.
JournalLines read_journal_text(std::string_view text, std::string_view key,
                               const std::filesystem::path& path);

// A journal is folded into the index file once it holds more than this many entries, or more
// than a quarter of the index file's.
inline constexpr std::size_t kJournalFoldEntries = 1000;

// A file named in the missing-file check: entries with this name and hash are forgotten.
struct NameAndHash {
    std::string name;
    std::string hash;
};

// The cached list of KEY, read from its file on first use (a missing file is an empty list). The
// pointer is never null and stays valid while the key is cached. A journal left beside the file
// is replayed (a line that does not read, or a torn last line, is skipped and noted in
// skipped_lines) and folded into the file before the list is cached. A failed load leaves the
// key uncached, so that the next call reads again, and is noted in unreadable.
Result<IndexList*> index_entries(IndexStore& store, std::string_view key);
// The file KEY's last load failed on, if that failure was not taken yet: a caller logs a damaged
// index once, and again only after the key has loaded in between.
std::optional<std::filesystem::path> take_unreported_failure(IndexStore& store,
                                                             std::string_view key);
Result<void> save_index(IndexStore& store, std::string_view key);
// Whether KEY's index holds a file of this name, size and hash.
Result<bool> index_holds(IndexStore& store, std::string_view key, std::string_view name,
                         std::uint64_t size, std::string_view hash);
// An entry for a file the index already holds is dropped without a write. A new entry is
// appended to the key's journal and synced; the journal is folded into the index file when it
// grows past its limit. On a failed write the entry stays in the cached list and the next add
// rewrites the whole index.
Result<void> add_index_entry(IndexStore& store, std::string_view key, IndexEntry entry);
// Folds every journal still pending into its index file; the service calls it when it stops.
// Returns the first error; the other keys are folded all the same.
Result<void> fold_index_journals(IndexStore& store);
Result<void> set_index_entries(IndexStore& store, std::string_view key,
                               std::vector<IndexEntry> entries);

// The keys of the index files on the disk, in listing order; an unlistable folder gives none.
std::vector<std::string> index_keys(const IndexStore& store);
std::vector<std::string> paired_fingerprints(std::span<const PairedDevice> devices);
// The keys that are neither NEW_KEY nor a paired fingerprint.
std::vector<std::string> orphan_index_keys(std::span<const std::string> keys,
                                           std::string_view new_key,
                                           std::span<const std::string> paired);

// Gives a newly paired phone the orphan index whose entries lie in its device folder: merges the
// first orphan with an entry there into NEW_KEY and returns the merged count, or none. An
// orphan whose file cannot be read is skipped with a warning.
Result<std::optional<std::size_t>> adopt_orphan_index(IndexStore& store,
                                                      const std::filesystem::path& device_folder,
                                                      std::string_view new_key,
                                                      std::span<const std::string> paired);

// OLD_KEY's entries followed by those of NEW_KEY's that OLD_KEY lacks become NEW_KEY's index;
// OLD_KEY leaves the cache and its file is renamed to "<old>.json.replaced". Returns the count.
Result<std::size_t> merge_index(IndexStore& store, std::string_view old_key,
                                std::string_view new_key);

// Removes the entries matching a pair by name and hash, archives them in
// "<key>.forgotten-<now_secs>" and saves the index. Returns how many were forgotten.
Result<std::size_t> forget_index_entries(IndexStore& store, std::string_view key,
                                         std::span<const NameAndHash> missing,
                                         std::uint64_t now_secs);

}  // namespace marvolin

template <>
struct marvolin::json::Decode<marvolin::IndexEntry> {
    static Parsed<IndexEntry> from(const Value& v);
};

template <>
struct marvolin::json::Encode<marvolin::IndexEntry> {
    static Result<void> into(const IndexEntry& entry, Json& out);
};

template <>
struct marvolin::json::Decode<marvolin::DeviceIndex> {
    static Parsed<DeviceIndex> from(const Value& v);
};
