#include "index_list.hpp"

#include <gtest/gtest.h>

#include "index.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin {
namespace {

IndexEntry entry(std::string name, std::string hash, std::filesystem::path stored_path,
                 std::uint64_t size = 1) {
    return IndexEntry{std::move(name), size, std::move(hash), std::move(stored_path), {}, {}};
}

// Every field comes back as it went in, whatever the path's shape; a list built from entries
// holds the same files.
TEST(IndexList, GivesEveryEntryBackAsItWasAdded) {
    std::vector<IndexEntry> entries = {
        entry("a.jpg", "ha", "/t/phone/2024/05/a.jpg"),
        entry("b.jpg", "hb", "/t/phone/2024/05/b.jpg", 7),
        entry("c.jpg", "hc", "relative.jpg"),
        entry("d.jpg", "hd", "/"),
        entry("", "", ""),
        IndexEntry{"e.jpg", 18446744073709551615u, "he", "C:\\Bilder\\e.jpg",
                   "2026-01-01T00:00:00Z", "Ürlaub"},
        IndexEntry{"f.jpg", 2, "hf", "/t/f.jpg", "", ""},
    };
    IndexList list(entries);
    EXPECT_EQ(list.size(), entries.size());
    EXPECT_EQ(list.entries(), entries);
    EXPECT_EQ(list[5], entries[5]);
    EXPECT_EQ(IndexList(list.entries()).entries(), entries);
}

// The duplicate check: name, size and hash all count, the path does not.
TEST(IndexList, HoldsAFileByNameSizeAndHash) {
    IndexList list;
    EXPECT_FALSE(list.holds("a", 1, "h"));
    ASSERT_TRUE(list.add(entry("a", "h", "/first")));
    EXPECT_FALSE(list.add(entry("a", "h", "/second")));
    EXPECT_TRUE(list.holds("a", 1, "h"));
    EXPECT_FALSE(list.holds("a", 2, "h"));
    EXPECT_FALSE(list.holds("a", 1, "h2"));
    EXPECT_FALSE(list.holds("b", 1, "h"));
    // Kept as the file had it, and still found after the table grew past it.
    list.push_back(entry("a", "h", "/third"));
    for (int i = 0; i < 5000; ++i) {
        ASSERT_TRUE(list.add(entry("n" + std::to_string(i), "h" + std::to_string(i), "/n")));
    }
    EXPECT_EQ(list.size(), 5002u);
    EXPECT_EQ(list[0].stored_path, "/first");
    EXPECT_EQ(list[1].stored_path, "/third");
    for (int i = 0; i < 5000; i += 499) {
        EXPECT_TRUE(list.holds("n" + std::to_string(i), 1, "h" + std::to_string(i))) << i;
    }
    EXPECT_FALSE(list.holds("n5000", 1, "h5000"));
}

// The store's duplicate check follows what the journal replays and what forget removes.
TEST(IndexList, TheStoresDuplicateCheckFollowsJournalReplayAndForget) {
    testing::TempDir dir;
    {
        IndexStore store(dir.path());
        std::vector<IndexEntry> entries = {entry("a", "ha", "/t/a")};
        for (int i = 0; i < 8; ++i) {
            entries.push_back(entry(std::to_string(i), "h", "/t/n"));
        }
        ASSERT_TRUE(set_index_entries(store, "K", std::move(entries)));
        ASSERT_TRUE(add_index_entry(store, "K", entry("b", "hb", "/t/b")));
        ASSERT_TRUE(std::filesystem::exists(dir / "K.journal"));
    }
    IndexStore store(dir.path());
    EXPECT_EQ(index_holds(store, "K", "a", 1, "ha"), true);
    EXPECT_EQ(index_holds(store, "K", "b", 1, "hb"), true);
    std::vector<NameAndHash> missing = {{"a", "ha"}};
    ASSERT_EQ(forget_index_entries(store, "K", missing, 7), 1u);
    EXPECT_EQ(index_holds(store, "K", "a", 1, "ha"), false);
    EXPECT_EQ(index_holds(store, "K", "b", 1, "hb"), true);
    ASSERT_TRUE(add_index_entry(store, "K", entry("a", "ha", "/t/a2")));
    EXPECT_EQ(index_holds(store, "K", "a", 1, "ha"), true);
    IndexStore restarted(dir.path());
    EXPECT_EQ(index_holds(restarted, "K", "a", 1, "ha"), true);
    EXPECT_EQ(index_holds(restarted, "K", "b", 1, "hb"), true);
}

// Index files the service did not write itself, spaced out or with another key first, read as
// before; so do their faults.
TEST(IndexList, ReadsIndexFilesOfAnyLayout) {
    testing::TempDir dir;
    const std::string one = R"({"name":"a","size":1,"hash":"ha","stored_path":"/t/a"})";
    struct Case {
        std::string text;
        std::size_t count;
    };
    for (const auto& c : std::vector<Case>{
             {"{\"entries\":[" + one + "]}", 1},
             {" {\n  \"entries\" : [\n " + one + " ,\n " + one + "\n ]\n}\n", 2},
             {"{\"other\":1,\"entries\":[" + one + "]}", 1},
             {"{\"entries\":[]}", 0},
             {"{}", 0},
         }) {
        testing::write_file(dir / "K.json", c.text);
        IndexStore store(dir.path());
        auto entries = index_entries(store, "K");
        ASSERT_TRUE(entries) << c.text << ": " << entries.error().message;
        EXPECT_EQ((*entries)->size(), c.count) << c.text;
    }
    for (const auto& text : {std::string("{\"entries\":[") + one, std::string("{\"entries\":[{}]}"),
                             "{\"entries\":[" + one + "]}x"}) {
        testing::write_file(dir / "K.json", text);
        IndexStore store(dir.path());
        EXPECT_FALSE(index_entries(store, "K")) << text;
    }
}

}  // namespace
}  // namespace marvolin
