#include "index.hpp"

#include <algorithm>
#include <system_error>

#include "platform/file.hpp"
#include "support/atomic_file.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/path.hpp"
#include "support/state_file.hpp"
#include "support/unicode.hpp"

namespace marvolin {

namespace json {

Parsed<IndexEntry> Decode<IndexEntry>::from(const Value& v) {
    return read_record<IndexEntry>(v, "IndexEntry",
                                   {
                                       required("name", &IndexEntry::name),
                                       required("size", &IndexEntry::size),
                                       required("hash", &IndexEntry::hash),
                                       required("stored_path", &IndexEntry::stored_path),
                                       defaulted("capture_time", &IndexEntry::capture_time),
                                       defaulted("album", &IndexEntry::album),
                                   });
}

Parsed<DeviceIndex> Decode<DeviceIndex>::from(const Value& v) {
    return read_record<DeviceIndex>(v, "DeviceIndex",
                                    {defaulted("entries", &DeviceIndex::entries)});
}

}  // namespace json

namespace {

constexpr std::string_view kIndexSuffix = ".json";

std::filesystem::path index_path(const IndexStore& store, std::string_view key) {
    return store.index_dir / (std::string(key) + std::string(kIndexSuffix));
}

Result<json::Json> entry_to_json(const IndexEntry& entry) {
    auto stored_path = path_to_json_text(entry.stored_path);
    if (!stored_path) {
        return fail(stored_path.error());
    }
    json::Json object = json::Json::object();
    object["name"] = entry.name;
    object["size"] = entry.size;
    object["hash"] = entry.hash;
    object["stored_path"] = std::move(*stored_path);
    if (entry.capture_time) {
        object["capture_time"] = *entry.capture_time;
    }
    if (entry.album) {
        object["album"] = *entry.album;
    }
    return object;
}

// Writes ENTRIES as a compact index file at PATH, creating the index folder first.
Result<void> write_index_file(const IndexStore& store, const std::filesystem::path& path,
                              std::span<const IndexEntry> entries) {
    if (auto made = create_folders(store.index_dir); !made) {
        return made;
    }
    auto value = index_to_json(entries);
    if (!value) {
        return fail(value.error());
    }
    return write_json_file(path, *value, json::Style::compact);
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

bool same_file(const IndexEntry& a, const IndexEntry& b) {
    return a.name == b.name && a.size == b.size && a.hash == b.hash;
}

Result<json::Json> index_to_json(std::span<const IndexEntry> entries) {
    json::Json list = json::Json::array();
    for (const auto& entry : entries) {
        auto object = entry_to_json(entry);
        if (!object) {
            return fail(object.error());
        }
        list.push_back(std::move(*object));
    }
    json::Json index = json::Json::object();
    index["entries"] = std::move(list);
    return index;
}

Result<std::vector<IndexEntry>*> index_entries(IndexStore& store, std::string_view key) {
    if (auto cached = store.cache.find(key); cached != store.cache.end()) {
        return &cached->second;
    }
    auto index = read_json_file<DeviceIndex>(index_path(store, key));
    if (!index) {
        return fail(index.error());
    }
    auto entries = *index ? std::move((*index)->entries) : std::vector<IndexEntry>{};
    auto [inserted, _] = store.cache.emplace(std::string(key), std::move(entries));
    return &inserted->second;
}

Result<void> save_index(IndexStore& store, std::string_view key) {
    auto cached = store.cache.find(key);
    std::span<const IndexEntry> entries;
    if (cached != store.cache.end()) {
        entries = cached->second;
    }
    return write_index_file(store, index_path(store, key), entries);
}

Result<void> add_index_entry(IndexStore& store, std::string_view key, IndexEntry entry) {
    auto entries = index_entries(store, key);
    if (!entries) {
        return fail(entries.error());
    }
    auto& list = **entries;
    if (std::any_of(list.begin(), list.end(),
                    [&](const IndexEntry& known) { return same_file(known, entry); })) {
        return {};
    }
    list.push_back(std::move(entry));
    return save_index(store, key);
}

Result<void> set_index_entries(IndexStore& store, std::string_view key,
                               std::vector<IndexEntry> entries) {
    store.cache.insert_or_assign(std::string(key), std::move(entries));
    return save_index(store, key);
}

std::vector<std::string> index_keys(const IndexStore& store) {
    std::vector<std::string> keys;
    std::error_code ec;
    std::filesystem::directory_iterator it(store.index_dir, ec);
    if (ec) {
        return keys;
    }
    // A listing error ends the walk: the standard iterator cannot step past it.
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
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
    std::vector<IndexEntry> merged = **old_entries;
    auto new_entries = index_entries(store, new_key);
    if (!new_entries) {
        return fail(new_entries.error());
    }
    for (const auto& entry : **new_entries) {
        if (std::none_of(merged.begin(), merged.end(),
                         [&](const IndexEntry& known) { return same_file(known, entry); })) {
            merged.push_back(entry);
        }
    }
    std::size_t count = merged.size();
    if (auto saved = set_index_entries(store, new_key, std::move(merged)); !saved) {
        return fail(saved.error());
    }
    if (auto old_cached = store.cache.find(old_key); old_cached != store.cache.end()) {
        store.cache.erase(old_cached);
    }

    auto old_file = index_path(store, old_key);
    if (file::kind_of(old_file)) {
        auto archive = old_file;
        archive.replace_extension("json.replaced");
        if (auto archived = file::rename_replacing(old_file, archive); !archived) {
            return fail(archived.error());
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
    std::vector<IndexEntry> forgotten;
    std::vector<IndexEntry> kept;
    for (auto& entry : **entries) {
        bool is_missing = std::any_of(missing.begin(), missing.end(), [&](const NameAndHash& m) {
            return m.name == entry.name && m.hash == entry.hash;
        });
        (is_missing ? forgotten : kept).push_back(std::move(entry));
    }
    **entries = std::move(kept);
    if (forgotten.empty()) {
        return std::size_t{0};
    }
    auto archive = store.index_dir / (std::string(key) + ".forgotten-" + std::to_string(now_secs));
    if (auto written = write_index_file(store, archive, forgotten); !written) {
        return fail(written.error());
    }
    if (auto saved = save_index(store, key); !saved) {
        return fail(saved.error());
    }
    return forgotten.size();
}

IndexEntry clone_index_entry(const IndexEntry& entry) {
    return entry;
}

}  // namespace marvolin
