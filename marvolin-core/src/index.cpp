#include "index.hpp"

#include <algorithm>
#include <system_error>

#include "platform/file.hpp"
#include "platform/memory.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/path.hpp"
#include "support/state_file.hpp"
#include "support/unicode.hpp"

namespace marvolin {

namespace json {

namespace {

// The entries of an index file, read and written in this order.
const std::vector<Field<IndexEntry>>& entry_fields() {
    static const std::vector<Field<IndexEntry>> fields = {
        required("name", &IndexEntry::name),
        required("size", &IndexEntry::size),
        required("hash", &IndexEntry::hash),
        required("stored_path", &IndexEntry::stored_path),
        defaulted("capture_time", &IndexEntry::capture_time),
        defaulted("album", &IndexEntry::album),
    };
    return fields;
}

}  // namespace

Parsed<IndexEntry> Decode<IndexEntry>::from(const Value& v) {
    return read_record<IndexEntry>(v, "IndexEntry", entry_fields());
}

Result<void> Encode<IndexEntry>::into(const IndexEntry& entry, Json& out) {
    return write_record(entry, entry_fields(), out);
}

Parsed<DeviceIndex> Decode<DeviceIndex>::from(const Value& v) {
    return read_record<DeviceIndex>(v, "DeviceIndex",
                                    {defaulted(kIndexEntriesKey, &DeviceIndex::entries)});
}

}  // namespace json

namespace {

constexpr std::string_view kIndexSuffix = ".json";
// Does not end in ".json", so that index_keys never lists a journal.
constexpr std::string_view kJournalSuffix = ".journal";
// Why a last line that reads is skipped all the same.
constexpr std::string_view kTornLine = "the last line has no line feed: its write was cut off";

std::filesystem::path index_path(const IndexStore& store, std::string_view key) {
    return store.index_dir / (std::string(key) + std::string(kIndexSuffix));
}

std::filesystem::path journal_path(const IndexStore& store, std::string_view key) {
    return store.index_dir / (std::string(key) + std::string(kJournalSuffix));
}

// One entry as the compact JSON text it has in the index file and the journal.
Result<std::string> entry_text(const IndexEntry& entry) {
    json::Json value;
    if (auto encoded = json::Encode<IndexEntry>::into(entry, value); !encoded) {
        return fail(encoded.error());
    }
    return json::write(value, json::Style::compact);
}

// The entries of the journal's file; none when there is no file.
Result<std::optional<JournalLines>> read_journal(const std::filesystem::path& path,
                                                 std::string_view key) {
    auto text = file::read_all(path);
    if (!text) {
        if (text.error().kind == IoKind::not_found) {
            return std::optional<JournalLines>{};
        }
        return fail(text.error());
    }
    return std::optional(read_journal_text(*text, key, path));
}

Result<void> remove_journal(const IndexStore& store, std::string_view key) {
    auto removed = file::remove(journal_path(store, key));
    if (!removed && removed.error().kind != IoKind::not_found) {
        return removed;
    }
    return {};
}

// Appends ENTRY as one line and syncs it. The journal is started afresh when nothing in it is
// pending: whatever an earlier removal left there is in the index file already.
Result<void> append_journal(const IndexStore& store, std::string_view key, bool fresh,
                            const IndexEntry& entry) {
    auto line = entry_text(entry);
    if (!line) {
        return fail(line.error());
    }
    line->push_back('\n');
    auto journal = file::File::open(journal_path(store, key), fresh ? file::Open::create_or_truncate
                                                                    : file::Open::append_existing);
    if (!journal) {
        return fail(journal.error());
    }
    if (auto written = journal->write_all(*line); !written) {
        return written;
    }
    if (auto synced = journal->sync(); !synced) {
        return synced;
    }
    if (auto closed = journal->close(); !closed) {
        return closed;
    }
    if (fresh) {
        return file::sync_folder(store.index_dir);
    }
    return {};
}

// The index file's bytes, written entry by entry: a document of the whole index would take
// several times the list's memory.
Result<std::string> index_file_text(const IndexList& entries) {
    std::string text = "{\"" + std::string(kIndexEntriesKey) + "\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto entry = entry_text(entries[i]);
        if (!entry) {
            return fail(entry.error());
        }
        if (i > 0) {
            text.push_back(',');
        }
        text += *entry;
    }
    text += "]}";
    return text;
}

// Writes ENTRIES as a compact index file at PATH, creating the index folder first.
Result<void> write_index_file(const std::filesystem::path& path, const IndexList& entries) {
    auto text = index_file_text(entries);
    if (!text) {
        return fail(text.error());
    }
    return save_state_text(path, *text);
}

std::size_t skip_white_space(std::string_view text, std::size_t at) {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
        ++at;
    }
    return at;
}

// An entry lies two levels deep in an index file.
constexpr int kEntryDepthLimit = json::kMaxDepth - 2;

// Just past the object that starts at AT, or npos when the text ends first or the object nests
// as deep as the strict reader refuses.
std::size_t object_end(std::string_view text, std::size_t at) {
    int depth = 0;
    bool in_string = false;
    for (; at < text.size(); ++at) {
        char c = text[at];
        if (in_string) {
            if (c == '\\') {
                ++at;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            if (++depth >= kEntryDepthLimit) {
                return std::string_view::npos;
            }
        } else if ((c == '}' || c == ']') && --depth == 0) {
            return at + 1;
        }
    }
    return std::string_view::npos;
}

// The entries of an index file of the usual shape, {"entries":[{...},...]}, read one entry at a
// time, so that no document of the whole file is built; none for any other text, which the
// strict reader then reads (and places its errors).
std::optional<IndexList> read_index_entries(std::string_view text) {
    const std::string head = "\"" + std::string(kIndexEntriesKey) + "\"";
    std::size_t at = skip_white_space(text, 0);
    if (!text.substr(at).starts_with('{')) {
        return std::nullopt;
    }
    at = skip_white_space(text, at + 1);
    if (!text.substr(at).starts_with(head)) {
        return std::nullopt;
    }
    at = skip_white_space(text, at + head.size());
    if (!text.substr(at).starts_with(':')) {
        return std::nullopt;
    }
    at = skip_white_space(text, at + 1);
    if (!text.substr(at).starts_with('[')) {
        return std::nullopt;
    }
    at = skip_white_space(text, at + 1);
    // Counted first, so that the duplicate table is sized once.
    std::size_t count = 0;
    for (auto next = at; next < text.size() && text[next] == '{';) {
        auto end = object_end(text, next);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        ++count;
        next = skip_white_space(text, end);
        next = next < text.size() && text[next] == ',' ? skip_white_space(text, next + 1) : next;
    }
    IndexList entries;
    entries.reserve(count);
    bool more = !text.substr(at).starts_with(']');
    while (more) {
        if (!text.substr(at).starts_with('{')) {
            return std::nullopt;
        }
        auto end = object_end(text, at);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        auto entry = json::read<IndexEntry>(text.substr(at, end - at));
        if (!entry) {
            return std::nullopt;
        }
        entries.push_back(*entry);
        at = skip_white_space(text, end);
        if (text.substr(at).starts_with(',')) {
            at = skip_white_space(text, at + 1);
        } else if (text.substr(at).starts_with(']')) {
            more = false;
        } else {
            return std::nullopt;
        }
    }
    at = skip_white_space(text, at + 1);
    if (!text.substr(at).starts_with('}') || skip_white_space(text, at + 1) != text.size()) {
        return std::nullopt;
    }
    return entries;
}

// The entries of KEY's index file; none when there is no file.
Result<std::optional<IndexList>> read_index_file(const std::filesystem::path& path) {
    auto text = file::read_all(path);
    if (!text) {
        if (text.error().kind == IoKind::not_found) {
            return std::optional<IndexList>{};
        }
        return fail(text.error());
    }
    auto entries = read_index_text(*text);
    if (!entries) {
        return fail(entries.error());
    }
    return std::optional(std::move(*entries));
}

// The device folder's own name; none for a root or a path ending in "..".
std::optional<std::filesystem::path> folder_name_of(
    const std::vector<std::filesystem::path>& folder_parts) {
    if (folder_parts.empty()) {
        return std::nullopt;
    }
    const auto& last = folder_parts.back();
    if (last == ".." || last == last.root_path()) {
        return std::nullopt;
    }
    return last;
}

bool lies_in_device_folder(const IndexEntry& entry, const std::filesystem::path& device_folder,
                           const std::optional<std::filesystem::path>& folder_name) {
    if (path_below(entry.stored_path, device_folder)) {
        return true;
    }
    // A folder of the same name elsewhere counts too: the target folder may have moved.
    return folder_name &&
           std::any_of(entry.stored_path.begin(), entry.stored_path.end(),
                       [&](const auto& part) { return part.native() == folder_name->native(); });
}

}  // namespace

Result<IndexList> read_index_text(std::string_view text) {
    if (auto entries = read_index_entries(text)) {
        return std::move(*entries);
    }
    auto index = json::read<DeviceIndex>(text);
    if (!index) {
        return fail(index.error());
    }
    return IndexList(index->entries);
}

JournalLines read_journal_text(std::string_view text, std::string_view key,
                               const std::filesystem::path& path) {
    JournalLines lines;
    std::string_view rest = text;
    std::size_t number = 1;
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        if (auto entry = json::read<IndexEntry>(rest.substr(0, end))) {
            lines.entries.push_back(std::move(*entry));
        } else {
            lines.skipped.push_back({std::string(key), path, number, entry.error().text()});
        }
        rest.remove_prefix(end + 1);
        ++number;
    }
    if (!rest.empty()) {
        auto torn = json::read<IndexEntry>(rest);
        lines.skipped.push_back(
            {std::string(key), path, number, torn ? std::string(kTornLine) : torn.error().text()});
    }
    return lines;
}

namespace {

// Reads KEY's index file and journal, folding the journal into the file.
Result<IndexList> load_index(IndexStore& store, std::string_view key) {
    const auto path = index_path(store, key);
    auto failed = [&](const std::filesystem::path& file, IoError error) {
        store.unreadable[std::string(key)].file = file;
        return fail(std::move(error));
    };
    auto index = read_index_file(path);
    if (!index) {
        return failed(path, index.error());
    }
    auto entries = *index ? std::move(**index) : IndexList{};
    const auto journal_file = journal_path(store, key);
    auto journaled = read_journal(journal_file, key);
    if (!journaled) {
        return failed(journal_file, journaled.error());
    }
    IndexJournal journal{0, !*index};
    if (*journaled) {
        // An interrupted fold leaves entries in both files: the index file's copy stands.
        for (auto& entry : (*journaled)->entries) {
            entries.add(entry);
        }
        // Folded now, so that no later line is ever appended behind a torn one, and a skipped
        // line is gone from the disk.
        if (auto written = write_index_file(path, entries); !written) {
            return failed(path, written.error());
        }
        if (auto removed = remove_journal(store, key); !removed) {
            return failed(journal_file, removed.error());
        }
        journal.index_behind = false;
        auto& skipped = (*journaled)->skipped;
        store.skipped_lines.insert(store.skipped_lines.end(),
                                   std::make_move_iterator(skipped.begin()),
                                   std::make_move_iterator(skipped.end()));
    }
    store.journals.insert_or_assign(std::string(key), journal);
    return entries;
}

}  // namespace

Result<IndexList*> index_entries(IndexStore& store, std::string_view key) {
    if (auto cached = store.cache.find(key); cached != store.cache.end()) {
        return &cached->second;
    }
    auto entries = load_index(store, key);
    if (!entries) {
        return fail(entries.error());
    }
    if (auto unreadable = store.unreadable.find(key); unreadable != store.unreadable.end()) {
        store.unreadable.erase(unreadable);
    }
    auto [inserted, _] = store.cache.emplace(std::string(key), std::move(*entries));
    // Reading left the file's text and the list's earlier, smaller buffers behind: several
    // times the list for a large index.
    return_free_memory();
    return &inserted->second;
}

std::optional<std::filesystem::path> take_unreported_failure(IndexStore& store,
                                                             std::string_view key) {
    auto unreadable = store.unreadable.find(key);
    if (unreadable == store.unreadable.end() || unreadable->second.reported) {
        return std::nullopt;
    }
    unreadable->second.reported = true;
    return unreadable->second.file;
}

Result<bool> index_holds(IndexStore& store, std::string_view key, std::string_view name,
                         std::uint64_t size, std::string_view hash) {
    auto entries = index_entries(store, key);
    if (!entries) {
        return fail(entries.error());
    }
    return (*entries)->holds(name, size, hash);
}

Result<void> save_index(IndexStore& store, std::string_view key) {
    auto cached = store.cache.find(key);
    static const IndexList none;
    const IndexList& entries = cached != store.cache.end() ? cached->second : none;
    auto& journal = store.journals[std::string(key)];
    if (auto written = write_index_file(index_path(store, key), entries); !written) {
        journal.index_behind = true;
        return written;
    }
    journal = IndexJournal{0, false};
    // A journal that outlives this (a failed removal, a crash) only repeats entries the index
    // file holds; the next append starts it afresh.
    return remove_journal(store, key);
}

Result<void> add_index_entry(IndexStore& store, std::string_view key, IndexEntry entry) {
    auto entries = index_entries(store, key);
    if (!entries) {
        return fail(entries.error());
    }
    auto& list = **entries;
    if (!list.add(entry)) {
        return {};
    }
    auto& journal = store.journals[std::string(key)];
    if (journal.index_behind) {
        return save_index(store, key);
    }
    if (auto appended = append_journal(store, key, journal.pending == 0, entry); !appended) {
        // The journal may now end in a torn line: the next add rewrites the index instead.
        journal.index_behind = true;
        return appended;
    }
    ++journal.pending;
    std::size_t indexed = list.size() - journal.pending;
    if (journal.pending > std::min(kJournalFoldEntries, indexed / 4)) {
        // The entry is on the disk already; a failed fold is tried again with the next add.
        (void)save_index(store, key);
        journal.index_behind = false;
        // The text of the whole index file; a small index folds every few adds, and its text
        // is not worth a walk over the heap on the upload path.
        if (list.size() > kJournalFoldEntries) {
            return_free_memory();
        }
    }
    return {};
}

Result<void> fold_index_journals(IndexStore& store) {
    Result<void> first;
    for (auto& [key, journal] : store.journals) {
        if (journal.pending == 0 || !store.cache.contains(key)) {
            continue;
        }
        if (auto saved = save_index(store, key); !saved && first) {
            first = saved;
        }
    }
    return first;
}

Result<void> set_index_entries(IndexStore& store, std::string_view key,
                               std::vector<IndexEntry> entries) {
    store.cache.insert_or_assign(std::string(key), IndexList(entries));
    return save_index(store, key);
}

std::vector<std::string> index_keys(const IndexStore& store) {
    std::vector<std::string> keys;
    std::error_code ec;
    std::filesystem::directory_iterator it(store.index_dir, ec);
    if (ec) {
        return keys;
    }
    // A step that fails is passed over. A failed read of the folder itself leaves the iterator
    // at its end, so the walk cannot spin on it.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) {
            ec.clear();
            continue;
        }
        std::string name = it->path().filename().native();
        if (!is_valid_utf8(name) || !name.ends_with(kIndexSuffix)) {
            continue;
        }
        keys.push_back(name.substr(0, name.size() - kIndexSuffix.size()));
    }
    return keys;
}

std::vector<std::string> paired_fingerprints(std::span<const PairedDevice> devices) {
    std::vector<std::string> fingerprints;
    fingerprints.reserve(devices.size());
    for (const auto& device : devices) {
        fingerprints.push_back(device.fingerprint);
    }
    return fingerprints;
}

std::vector<std::string> orphan_index_keys(std::span<const std::string> keys,
                                           std::string_view new_key,
                                           std::span<const std::string> paired) {
    std::vector<std::string> orphans;
    for (const auto& key : keys) {
        if (key != new_key && std::find(paired.begin(), paired.end(), key) == paired.end()) {
            orphans.push_back(key);
        }
    }
    return orphans;
}

Result<std::optional<std::size_t>> adopt_orphan_index(IndexStore& store,
                                                      const std::filesystem::path& device_folder,
                                                      std::string_view new_key,
                                                      std::span<const std::string> paired) {
    auto orphans = orphan_index_keys(index_keys(store), new_key, paired);
    auto folder_name = folder_name_of(path_components(device_folder));
    for (const auto& orphan : orphans) {
        auto entries = index_entries(store, orphan);
        if (!entries) {
            // One damaged leftover must not keep every later phone from its index.
            log::warn(log::target::storage, "skipped unreadable orphan index",
                      {log::text("key", orphan), log::display("error", entries.error().text())});
            continue;
        }
        const auto& list = **entries;
        if (std::any_of(list.begin(), list.end(), [&](const IndexEntry& entry) {
                return lies_in_device_folder(entry, device_folder, folder_name);
            })) {
            auto merged = merge_index(store, orphan, new_key);
            if (!merged) {
                return fail(merged.error());
            }
            return std::optional<std::size_t>(*merged);
        }
    }
    return std::optional<std::size_t>{};
}

Result<std::size_t> merge_index(IndexStore& store, std::string_view old_key,
                                std::string_view new_key) {
    auto old_entries = index_entries(store, old_key);
    if (!old_entries) {
        return fail(old_entries.error());
    }
    IndexList merged = (*old_entries)->copy();
    auto new_entries = index_entries(store, new_key);
    if (!new_entries) {
        return fail(new_entries.error());
    }
    for (const auto& entry : **new_entries) {
        merged.add(entry);
    }
    std::size_t count = merged.size();
    store.cache.insert_or_assign(std::string(new_key), std::move(merged));
    if (auto saved = save_index(store, new_key); !saved) {
        return fail(saved.error());
    }
    if (auto old_cached = store.cache.find(old_key); old_cached != store.cache.end()) {
        store.cache.erase(old_cached);
    }
    // The old journal's entries are in the merged index now.
    if (auto old_journal = store.journals.find(old_key); old_journal != store.journals.end()) {
        store.journals.erase(old_journal);
    }
    if (auto removed = remove_journal(store, old_key); !removed) {
        return fail(removed.error());
    }

    auto old_file = index_path(store, old_key);
    if (file::kind_of(old_file)) {
        auto archive = old_file;
        archive.replace_extension("json.replaced");
        if (auto archived = file::rename_replacing(old_file, archive); !archived) {
            return fail(archived.error());
        }
        // Else a cut could bring the old index back, as an orphan that a later phone adopts.
        if (auto synced = file::sync_folder(store.index_dir); !synced) {
            return fail(synced.error());
        }
    }
    return count;
}

Result<std::size_t> forget_index_entries(IndexStore& store, std::string_view key,
                                         std::span<const NameAndHash> missing,
                                         std::uint64_t now_secs) {
    auto entries = index_entries(store, key);
    if (!entries) {
        return fail(entries.error());
    }
    IndexList forgotten;
    IndexList kept;
    for (const auto& entry : **entries) {
        bool is_missing = std::any_of(missing.begin(), missing.end(), [&](const NameAndHash& m) {
            return m.name == entry.name && m.hash == entry.hash;
        });
        (is_missing ? forgotten : kept).push_back(entry);
    }
    if (forgotten.empty()) {
        return std::size_t{0};
    }
    **entries = std::move(kept);
    auto archive = store.index_dir / (std::string(key) + ".forgotten-" + std::to_string(now_secs));
    if (auto written = write_index_file(archive, forgotten); !written) {
        return fail(written.error());
    }
    if (auto saved = save_index(store, key); !saved) {
        return fail(saved.error());
    }
    return forgotten.size();
}

}  // namespace marvolin
