// The entries of one phone's index held compactly: each entry's texts back to back in blocks
// that never move, the stored paths' folders kept once each, and a hash table by name, size and
// hash for the duplicate check. A list of 100,000 entries takes about 14 MB instead of about 40.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace marvolin {

// One stored file. Two entries are the same file when name, size and hash are equal.
struct IndexEntry {
    std::string name;
    std::uint64_t size = 0;
    std::string hash;
    std::filesystem::path stored_path;
    std::optional<std::string> capture_time;
    std::optional<std::string> album;

    friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
};

class IndexList {
public:
    IndexList() = default;
    explicit IndexList(std::span<const IndexEntry> entries);
    // The rows point into the text blocks: a copy is made entry by entry (see copy()).
    IndexList(const IndexList&) = delete;
    IndexList& operator=(const IndexList&) = delete;
    IndexList(IndexList&&) = default;
    IndexList& operator=(IndexList&&) = default;
    IndexList copy() const;

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    IndexEntry operator[](std::size_t i) const;
    IndexEntry at(std::size_t i) const { return (*this)[i]; }
    std::vector<IndexEntry> entries() const;

    // Whether an entry has this name, size and hash: the same file.
    bool holds(std::string_view name, std::uint64_t size, std::string_view hash) const;
    // Appends ENTRY as it is, even when the same file is there already.
    void push_back(const IndexEntry& entry);
    // Appends ENTRY unless the same file is there; false then.
    bool add(const IndexEntry& entry);
    // Room in the duplicate table for COUNT entries, so that reading a large index does not
    // grow it step by step.
    void reserve(std::size_t count);

    // Yields copies of the entries, in list order.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = IndexEntry;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = IndexEntry;

        const_iterator() = default;
        const_iterator(const IndexList* list, std::size_t at) : list_(list), at_(at) {}
        IndexEntry operator*() const;
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            auto before = *this;
            ++at_;
            return before;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) {
            return a.at_ == b.at_;
        }

    private:
        const IndexList* list_ = nullptr;
        std::size_t at_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, rows_.size()}; }

private:
    static constexpr std::uint8_t kHasCaptureTime = 1;
    static constexpr std::uint8_t kHasAlbum = 2;

    // One entry: its texts lie at TEXT, in this order: name, hash, the stored path's file name,
    // capture time, album.
    struct Row {
        std::uint64_t size = 0;
        const char* text = nullptr;
        std::uint32_t folder = 0;
        std::uint32_t name_len = 0;
        std::uint32_t hash_len = 0;
        std::uint32_t file_len = 0;
        std::uint32_t capture_len = 0;
        std::uint32_t album_len = 0;
        std::uint8_t flags = 0;
    };

    // Texts go into blocks of this size that never move: a growing index never copies them,
    // and never leaves a freed, still resident copy behind.
    static constexpr std::size_t kTextBlock = 256 * 1024;

    std::string_view name_of(const Row& row) const { return {row.text, row.name_len}; }
    std::string_view hash_of(const Row& row) const {
        return {row.text + row.name_len, row.hash_len};
    }
    char* text_room(std::size_t bytes);
    std::uint32_t folder_id(const std::string& folder);
    // The slot of the same file in the table, or of the empty slot where it would go.
    std::size_t slot_of(std::string_view name, std::uint64_t size, std::string_view hash) const;
    void index_row(std::uint32_t row);
    // Rebuilds the table with room for ROWS entries.
    void grow_table(std::size_t rows);

    std::vector<std::unique_ptr<char[]>> blocks_;
    char* block_end_ = nullptr;
    std::size_t block_free_ = 0;  // bytes left at the end of the last block
    std::deque<Row> rows_;
    // Folder texts, each once (a phone's files lie in few folders).
    std::vector<std::string> folders_;
    std::unordered_map<std::string, std::uint32_t> folder_ids_;
    // Open addressing, linear probing: row number + 1, 0 for an empty slot; a power of two long.
    std::vector<std::uint32_t> table_;
};

}  // namespace marvolin
