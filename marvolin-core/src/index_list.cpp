/*
 * Packs index entries into rows that point at raw text in large blocks, and rebuilds a full entry
 * each time one is read. Adding runs one way: the folder part of the path is shared through a
 * numbered list, the other texts go into a block, the row is appended, and only then is it entered
 * in the hash table. The table holds row numbers instead of keys, so a lookup compares against the
 * rows themselves. Rows are never removed or reordered here, which keeps those numbers and the
 * probe chains valid.
 */
#include "index_list.hpp"

#include <algorithm>
#include <functional>

namespace marvolin {

namespace {

// Only picks where a probe starts. slot_of compares the full name, size and hash, so two files
// with the same key cost extra steps but are not mistaken for each other.
std::size_t file_key(std::string_view name, std::uint64_t size, std::string_view hash) {
    std::size_t key = std::hash<std::string_view>{}(hash);
    key ^= std::hash<std::string_view>{}(name) + 0x9e3779b97f4a7c15ULL + (key << 6) + (key >> 2);
    key ^= std::hash<std::uint64_t>{}(size) + 0x9e3779b97f4a7c15ULL + (key << 6) + (key >> 2);
    return key;
}

}  // namespace

IndexList::IndexList(std::span<const IndexEntry> entries) {
    reserve(entries.size());
    for (const auto& entry : entries) {
        push_back(entry);
    }
}

IndexList IndexList::copy() const {
    IndexList copied;
    copied.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) {
        copied.push_back((*this)[i]);
    }
    return copied;
}

// Requires i < size(). The texts are cut off in the order push_back wrote them, so the two must
// change together.
IndexEntry IndexList::operator[](std::size_t i) const {
    const Row& row = rows_[i];
    const char* at = row.text;
    auto next = [&](std::uint32_t len) {
        std::string text(at, len);
        at += len;
        return text;
    };
    IndexEntry entry;
    entry.name = next(row.name_len);
    entry.size = row.size;
    entry.hash = next(row.hash_len);
    std::string path = folders_[row.folder];
    path += next(row.file_len);
    entry.stored_path = std::move(path);
    auto capture = next(row.capture_len);
    // The flag tells an empty text from an absent one, since both have length 0.
    if (row.flags & kHasCaptureTime) {
        entry.capture_time = std::move(capture);
    }
    auto album = next(row.album_len);
    if (row.flags & kHasAlbum) {
        entry.album = std::move(album);
    }
    return entry;
}

std::vector<IndexEntry> IndexList::entries() const {
    return {begin(), end()};
}

IndexEntry IndexList::const_iterator::operator*() const {
    return (*list_)[at_];
}

bool IndexList::holds(std::string_view name, std::uint64_t size, std::string_view hash) const {
    // The table has no slots before the first entry or reserve, and slot_of's mask needs at least
    // one.
    return !table_.empty() && table_[slot_of(name, size, hash)] != 0;
}

void IndexList::push_back(const IndexEntry& entry) {
    const std::string& path = entry.stored_path.native();
    // The folder keeps its closing separator, so that folder + file gives the path back.
    auto cut = path.rfind('/');
    // In "/a/b/c.jpg" the last separator is at 4, so the folder is "/a/b/" and the file "c.jpg". A
    // path without a separator gets the empty folder.
    std::size_t file_at = cut == std::string::npos ? 0 : cut + 1;
    std::string_view file = std::string_view(path).substr(file_at);
    const std::string& capture = entry.capture_time ? *entry.capture_time : std::string();
    const std::string& album = entry.album ? *entry.album : std::string();
    Row row;
    row.size = entry.size;
    row.folder = folder_id(path.substr(0, file_at));
    row.name_len = static_cast<std::uint32_t>(entry.name.size());
    row.hash_len = static_cast<std::uint32_t>(entry.hash.size());
    row.file_len = static_cast<std::uint32_t>(file.size());
    row.capture_len = static_cast<std::uint32_t>(capture.size());
    row.album_len = static_cast<std::uint32_t>(album.size());
    row.flags = static_cast<std::uint8_t>((entry.capture_time ? kHasCaptureTime : 0) |
                                          (entry.album ? kHasAlbum : 0));
    char* at = text_room(entry.name.size() + entry.hash.size() + file.size() + capture.size() +
                         album.size());
    row.text = at;
    for (std::string_view text : {std::string_view(entry.name), std::string_view(entry.hash), file,
                                  std::string_view(capture), std::string_view(album)}) {
        std::copy(text.begin(), text.end(), at);
        at += text.size();
    }
    // The row must be in rows_ before index_row runs, which reads it by number and may rebuild the
    // table from the rows.
    rows_.push_back(row);
    index_row(static_cast<std::uint32_t>(rows_.size() - 1));
}

char* IndexList::text_room(std::size_t bytes) {
    if (bytes > block_free_) {
        // A text longer than a block gets a block of its own.
        std::size_t block = std::max(bytes, kTextBlock);
        blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
        block_end_ = blocks_.back().get() + block;
        block_free_ = block;
    }
    char* room = block_end_ - block_free_;
    block_free_ -= bytes;
    return room;
}

bool IndexList::add(const IndexEntry& entry) {
    if (holds(entry.name, entry.size, entry.hash)) {
        return false;
    }
    push_back(entry);
    return true;
}

void IndexList::reserve(std::size_t count) {
    if (count * 2 > table_.size()) {
        grow_table(count);
    }
}

std::uint32_t IndexList::folder_id(const std::string& folder) {
    auto [it, inserted] =
        folder_ids_.try_emplace(folder, static_cast<std::uint32_t>(folders_.size()));
    // The id handed out is the folder's position in folders_, so both containers must grow
    // together.
    if (inserted) {
        folders_.push_back(folder);
    }
    return it->second;
}

std::size_t IndexList::slot_of(std::string_view name, std::uint64_t size,
                               std::string_view hash) const {
    const std::size_t mask = table_.size() - 1;
    // The mask wraps the probe: in a table of 64, slot 63 is followed by slot 0.
    for (std::size_t slot = file_key(name, size, hash) & mask;; slot = (slot + 1) & mask) {
        std::uint32_t held = table_[slot];
        if (held == 0) {
            return slot;
        }
        const Row& row = rows_[held - 1];
        if (row.size == size && hash_of(row) == hash && name_of(row) == name) {
            return slot;
        }
    }
}

void IndexList::index_row(std::uint32_t row) {
    // At most half full, so that a probe ends soon and always finds an empty slot.
    if (rows_.size() * 2 > table_.size()) {
        grow_table(rows_.size());
        return;  // the new table holds every row already
    }
    const Row& r = rows_[row];
    std::size_t slot = slot_of(name_of(r), r.size, hash_of(r));
    // A second entry for the same file keeps the first one's slot.
    if (table_[slot] == 0) {
        table_[slot] = row + 1;
    }
}

void IndexList::grow_table(std::size_t rows) {
    // Never shrinks, and stays a power of two for the mask in slot_of. The first 32 rows fit in 64
    // slots; row 33 needs 66, so the table doubles to 128.
    std::size_t capacity = table_.empty() ? 64 : table_.size();
    while (rows * 2 > capacity) {
        capacity *= 2;
    }
    table_.assign(capacity, 0);
    // Going through the rows in list order lets the first of several equal entries take the slot,
    // as index_row does.
    for (std::uint32_t row = 0; row < rows_.size(); ++row) {
        const Row& r = rows_[row];
        std::size_t slot = slot_of(name_of(r), r.size, hash_of(r));
        if (table_[slot] == 0) {
            table_[slot] = row + 1;
        }
    }
}

}  // namespace marvolin
