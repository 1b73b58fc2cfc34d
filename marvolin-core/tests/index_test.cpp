/*
 * Drives an IndexStore against temporary folders and compares what it returns with the bytes and
 * file names it leaves on disk. Entries go in through calls such as set_index_entries and
 * add_index_entry, end up in KEY.json or as lines in KEY.journal, and come back through
 * index_entries. A store keeps loaded keys in its cache, so the tests open a second store on the
 * same folder to see what a restart would read. The later tests cover moving entries between keys:
 * merging, adopting orphans and forgetting, each of which leaves an archive file behind.
 */
#include "index.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::HasSubstr;

// The two trailing empty braces leave capture_time and album absent. Size defaults to 1, so
// entries differ in identity only where a test changes name, hash or size.
IndexEntry entry(std::string name, std::string hash, std::filesystem::path stored_path,
                 std::uint64_t size = 1) {
    return IndexEntry{std::move(name), size, std::move(hash), std::move(stored_path), {}, {}};
}

// Returns a copy, so results from two stores can be compared directly. A failed load marks the
// test as failed and yields an empty list; a test expecting emptiness therefore cannot pass on a
// load error.
std::vector<IndexEntry> cached(IndexStore& store, std::string_view key) {
    auto entries = index_entries(store, key);
    EXPECT_TRUE(entries) << entries.error().message;
    return entries ? (*entries)->entries() : std::vector<IndexEntry>{};
}

// Writes an index file for KEY through a store of its own, as an earlier run would have.
void write_index(const std::filesystem::path& dir, std::string_view key,
                 std::vector<IndexEntry> entries) {
    // The separate store matters: the store under test has nothing of this key in its cache and
    // has to read it from disk. It reads a key only when first asked for it, so this may also run
    // after that store was constructed.
    IndexStore writer(dir);
    // ASSERT leaves only this helper when it fails; the calling test is marked as failed but goes
    // on.
    ASSERT_TRUE(set_index_entries(writer, key, std::move(entries)));
}

// Reading a missing index must not create anything, not even the folder. The save then has to
// create both missing levels, data and index, before it can write the file.
TEST(Index, MissingIndexIsEmptyAndSavesAsEmptyEntries) {
    testing::TempDir dir;
    IndexStore store(dir / "data" / "index");
    EXPECT_TRUE(cached(store, "K").empty());
    EXPECT_FALSE(std::filesystem::exists(store.index_dir));
    ASSERT_TRUE(save_index(store, "K"));
    EXPECT_EQ(testing::read_file(store.index_dir / "K.json"), R"({"entries":[]})");
}

// The file is compared byte for byte: no spaces, fields in a fixed order, and capture_time and
// album left out rather than written as null. The size is the largest 64-bit value, 2^64 - 1,
// which would be rounded if it passed through a double. The backslashes in the path are doubled by
// JSON, while the umlaut stays as plain UTF-8.
TEST(Index, WritesCompactEntriesLeavingOutAbsentFields) {
    testing::TempDir dir;
    IndexStore store(dir / "index");
    IndexEntry full = entry("b.jpg", "hb", "C:\\Bilder\\b.jpg", 18446744073709551615u);
    full.capture_time = "2026-01-01T00:00:00Z";
    full.album = "Ürlaub";
    ASSERT_TRUE(set_index_entries(store, "K", {entry("a.jpg", "ha", "/t/a.jpg"), full}));
    EXPECT_EQ(testing::read_file(store.index_dir / "K.json"),
              R"({"entries":[{"name":"a.jpg","size":1,"hash":"ha","stored_path":"/t/a.jpg"},)"
              R"({"name":"b.jpg","size":18446744073709551615,"hash":"hb",)"
              R"("stored_path":"C:\\Bilder\\b.jpg","capture_time":"2026-01-01T00:00:00Z",)"
              R"("album":"Ürlaub"}]})");
    IndexStore fresh(store.index_dir);
    EXPECT_EQ(cached(fresh, "K"), cached(store, "K"));
}

// An index file of one entry nested LEVELS deep in all.
std::string nested_index(int levels) {
    // The outer object, the entries array and the entry object already make three levels, so 127
    // levels need 124 nested arrays in the extra field. That field is unknown to the entry and has
    // to be skipped, but its depth still counts.
    const auto inner = static_cast<std::size_t>(levels - 3);
    return R"({"entries":[{"name":"n","size":1,"hash":"h","stored_path":"p","x":)" +
           std::string(inner, '[') + std::string(inner, ']') + "}]}";
}

// Structs may be written as objects or as arrays with the fields in order. The limit on nesting
// lies between the two generated files: 127 levels load, 128 are refused.
TEST(Index, ReadsObjectsAndArraysAndRefusesMalformedFiles) {
    testing::TempDir dir;
    IndexStore store(dir.path());
    const std::string deepest = nested_index(127);
    const std::string too_deep = nested_index(128);
    // The size doubles as a marker for the loop below: only an entry of size 2 has a capture_time
    // and only one of size 3 has an album. In array form the optional fields may be missing at the
    // end, and null stands for absent, as in the size 3 entry, which has to fill the capture_time
    // position to reach its album.
    const std::pair<std::string_view, std::size_t> accepted[] = {
        {R"({})", 0},
        {R"([])", 0},
        {R"({"other":1,"entries":[{"name":"n","size":1,"hash":"h","stored_path":"p",)"
         R"("album":null}]})",
         1},
        {R"([[["n",1,"h","p"],["n",2,"h","p","c"],["n",3,"h","p",null,"a"]]])", 3},
        {deepest, 1},
    };
    // A key of its own for each text keeps an earlier result in the store's cache from answering
    // for a later file.
    int n = 0;
    for (auto [text, count] : accepted) {
        std::string key = "ok" + std::to_string(n++);
        testing::write_file(dir / (key + ".json"), text);
        auto entries = index_entries(store, key);
        ASSERT_TRUE(entries) << text << ": " << entries.error().message;
        EXPECT_EQ((*entries)->size(), count) << text;
        for (const auto& e : **entries) {
            EXPECT_EQ(e.capture_time.has_value(), e.size == 2) << text;
            EXPECT_EQ(e.album.has_value(), e.size == 3) << text;
        }
    }

    // The messages are matched as prefixes, so text following them, such as a position, does not
    // matter. Unlike an unknown field, a repeated known field is an error, and an array that is
    // too short reports how many elements it had.
    const std::pair<std::string_view, std::string_view> refused[] = {
        {R"({"entries":[],"entries":[]})", "duplicate field `entries`"},
        {R"({"entries":[{"name":"n","size":1,"hash":"h"}]})", "missing field `stored_path`"},
        {R"({"entries":[{"name":"n","size":1,"hash":"h","stored_path":"p","album":"a",)"
         R"("album":"b"}]})",
         "duplicate field `album`"},
        {R"({"entries":[["n",1,"h"]]})",
         "invalid length 3, expected struct IndexEntry with 6 elements"},
        {R"([[],1])", "trailing characters"},
        {R"("x")", "invalid type: string \"x\", expected struct DeviceIndex"},
        {too_deep, "recursion limit exceeded"},
    };
    for (auto [text, message] : refused) {
        testing::write_file(dir / "bad.json", text);
        auto entries = index_entries(store, "bad");
        ASSERT_FALSE(entries) << text;
        EXPECT_EQ(entries.error().kind, IoKind::invalid_data);
        EXPECT_TRUE(entries.error().message.starts_with(message)) << entries.error().message;
    }
    // An unreadable file is not cached: the next call reads it again.
    EXPECT_FALSE(store.cache.contains("bad"));
    testing::write_file(dir / "bad.json", "{}");
    EXPECT_TRUE(index_entries(store, "bad"));
}

// A load can fail on either of a key's two files, and the failure names the one at fault: K has a
// cut-off index file, J a good index file but a directory in place of its journal. Taking the
// failure marks it as reported, so a further failed load of K gives nothing to take. A successful
// load removes the key from unreadable.
TEST(Index, AFailedLoadNamesItsFileOnceUntilTheKeyLoads) {
    testing::TempDir dir;
    IndexStore store(dir.path());
    testing::write_file(dir / "K.json", R"({"entries":[{"name":"n)");
    testing::write_file(dir / "J.json", "{}");
    std::filesystem::create_directory(dir / "J.journal");  // cannot be read
    // Failing twice before anything is taken must still leave just one failure to report for each
    // key.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(index_entries(store, "K"));
        EXPECT_FALSE(index_entries(store, "J"));
    }
    EXPECT_EQ(take_unreported_failure(store, "K"), dir / "K.json");
    EXPECT_EQ(take_unreported_failure(store, "J"), dir / "J.journal");
    EXPECT_FALSE(index_entries(store, "K"));
    EXPECT_EQ(take_unreported_failure(store, "K"), std::nullopt);
    EXPECT_EQ(take_unreported_failure(store, "other"), std::nullopt);

    testing::write_file(dir / "K.json", "{}");
    ASSERT_TRUE(index_entries(store, "K"));
    EXPECT_FALSE(store.unreadable.contains("K"));
}

// Name, size and hash together identify a file. Of the five adds only /second repeats all three
// and is dropped; another size, another hash or another case of the name makes a new entry, which
// leaves four.
TEST(Index, AddDropsTheSameFileWhateverItsPath) {
    testing::TempDir dir;
    IndexStore store(dir / "index");
    ASSERT_TRUE(add_index_entry(store, "K", entry("a", "h", "/first")));
    // The index file can be read straight after the first add because one journal line is already
    // more than a quarter of an empty index, so the entry was folded into K.json at once.
    std::string saved = testing::read_file(store.index_dir / "K.json");
    ASSERT_TRUE(add_index_entry(store, "K", entry("a", "h", "/second")));
    EXPECT_EQ(testing::read_file(store.index_dir / "K.json"), saved);

    ASSERT_TRUE(add_index_entry(store, "K", entry("a", "h", "/third", 2)));
    ASSERT_TRUE(add_index_entry(store, "K", entry("a", "h2", "/fourth")));
    ASSERT_TRUE(add_index_entry(store, "K", entry("A", "h", "/fifth")));
    IndexStore fresh(store.index_dir);
    auto entries = cached(fresh, "K");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].stored_path, "/first");
    EXPECT_EQ(entries[3].stored_path, "/fifth");
}

// An error from add_index_entry means the entry is not on disk, not that it was rejected: it stays
// in the cache and later reads of the same store return it.
TEST(Index, FailedSaveKeepsTheChangeInMemory) {
    testing::TempDir dir;
    IndexStore store(dir / "index");
    // Loading the key while the folder is merely missing puts an empty index in the cache. The add
    // below then fails in writing and not in loading.
    EXPECT_TRUE(cached(store, "K").empty());
    testing::write_file(dir / "index", "");  // the index folder is a file
    auto added = add_index_entry(store, "K", entry("a", "h", "/p"));
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().message, "");
    EXPECT_EQ(cached(store, "K").size(), 1u);

    testing::TempDir other;
    IndexStore valid(other.path());
    // The byte 0xff cannot occur in UTF-8, so this path has no JSON form. The entry is refused
    // while being encoded, before K.json is created, but it still counts in memory.
    auto invalid_path = add_index_entry(valid, "K", entry("a", "h", std::string("/t/\xff.jpg")));
    ASSERT_FALSE(invalid_path);
    EXPECT_EQ(invalid_path.error(),
              IoError::invalid_data("path contains invalid UTF-8 characters"));
    EXPECT_EQ(cached(valid, "K").size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(other / "K.json"));
}

// An index file of COUNT entries named f0, f1, ... as an earlier run left it.
std::vector<IndexEntry> numbered(std::size_t count) {
    std::vector<IndexEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        entries.push_back(entry("f" + std::to_string(i), "h", "/t/f" + std::to_string(i)));
    }
    return entries;
}

// Builds the bytes a journal should hold for one entry: its compact JSON and a line feed. The line
// feed is part of the record, since a last line without it is treated as torn.
std::string journal_line(const IndexEntry& e) {
    json::Json value;
    EXPECT_TRUE(json::Encode<IndexEntry>::into(e, value));
    return *json::write(value, json::Style::compact) + "\n";
}

TEST(IndexJournal, AnAnsweredAddSurvivesARestartAndIsFoldedThere) {
    testing::TempDir dir;
    write_index(dir.path(), "K", numbered(8));
    std::string indexed = testing::read_file(dir / "K.json");
    {
        IndexStore store(dir.path());
        ASSERT_TRUE(add_index_entry(store, "K", entry("new", "h", "/t/new")));
        // Killed here, after the reply: the index file is untouched, the journal holds the entry.
        EXPECT_EQ(testing::read_file(dir / "K.json"), indexed);
        EXPECT_EQ(testing::read_file(dir / "K.journal"), journal_line(entry("new", "h", "/t/new")));
    }
    IndexStore restarted(dir.path());
    auto entries = cached(restarted, "K");
    ASSERT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries.back().name, "new");
    EXPECT_FALSE(std::filesystem::exists(dir / "K.journal"));
    IndexStore again(dir.path());
    EXPECT_EQ(cached(again, "K"), entries);
}

// Each case sets up the files as an interrupted run could leave them, loads the key and expects
// the complete journal lines after the indexed entries. Loading also folds, so the journal has to
// be gone afterwards whatever it held.
TEST(IndexJournal, ReplaysWhatACrashLeftBehind) {
    const IndexEntry a = entry("a", "ha", "/t/a");
    const IndexEntry b = entry("b", "hb", "/t/b");
    struct Case {
        std::string_view what;
        std::vector<IndexEntry> index;
        std::string journal;
        std::vector<std::string> names;
    };
    // Without its line feed this is still complete JSON for b. It must be ignored all the same,
    // because the line feed is what shows that the line was fully written. The first ten bytes of
    // it, {"name":"b, end inside a string.
    std::string torn = journal_line(b);
    torn.pop_back();
    const Case cases[] = {
        {"a torn last line is ignored",
         numbered(2),
         journal_line(a) + torn.substr(0, 10),
         {"f0", "f1", "a"}},
        {"a line torn before its line feed is ignored",
         numbered(2),
         journal_line(a) + torn,
         {"f0", "f1", "a"}},
        {"a fold cut off before the journal went keeps one copy",
         {entry("f0", "h", "/t/f0"), a},
         journal_line(entry("a", "ha", "/t/elsewhere")) + journal_line(b),
         {"f0", "a", "b"}},
        {"a journal without an index file", {}, journal_line(a), {"a"}},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        // The case with no indexed entries writes no K.json at all, so the journal alone has to
        // bring the key into being.
        if (!c.index.empty()) {
            write_index(dir.path(), "K", c.index);
        }
        testing::write_file(dir / "K.journal", c.journal);
        // A fold cut off while writing leaves only the temporary file of the atomic write.
        testing::write_file(dir / "K.json.tmp", "{\"entr");
        IndexStore store(dir.path());
        std::vector<std::string> names;
        for (const auto& e : cached(store, "K")) {
            names.push_back(e.name);
        }
        EXPECT_EQ(names, c.names) << c.what;
        // In the cut-off fold, a is in the index with /t/a and again in the journal with
        // /t/elsewhere. Replay applies the same duplicate check as an add, so the indexed copy and
        // its path win.
        for (const auto& e : store.cache.at("K")) {
            if (e.name == "a") {
                EXPECT_EQ(e.stored_path, "/t/a") << c.what;
            }
        }
        EXPECT_FALSE(std::filesystem::exists(dir / "K.journal")) << c.what;
        // The next entry lands on a line of its own, not behind the torn one.
        ASSERT_TRUE(add_index_entry(store, "K", entry("c", "hc", "/t/c"))) << c.what;
        IndexStore restarted(dir.path());
        EXPECT_EQ(cached(restarted, "K"), cached(store, "K")) << c.what;
    }
}

TEST(IndexJournal, ADamagedOrTornLineIsSkippedNotedAndDroppedByTheFold) {
    const IndexEntry a = entry("a", "ha", "/t/a");
    const IndexEntry b = entry("b", "hb", "/t/b");
    std::string torn = journal_line(b);
    torn.pop_back();
    struct Case {
        std::string_view what;
        std::string journal;
        std::vector<std::string> names;
        // line and error of each line skipped
        std::vector<std::pair<std::size_t, std::string_view>> skipped;
    };
    // The errors show how far a line got: garbage is no JSON, {"name":1} is JSON of the wrong
    // type, ten bytes of an entry end too early, and an entry lacking just its line feed parses
    // but is still skipped.
    const Case cases[] = {
        {"in the middle",
         journal_line(a) + "garbage\n" + journal_line(b),
         {"f0", "a", "b"},
         {{2, "expected value at line 1 column 1"}}},
        {"at the end",
         journal_line(a) + journal_line(b) + "{\"name\":1}\n",
         {"f0", "a", "b"},
         {{3, "invalid type"}}},
        {"a torn last line", journal_line(a) + torn.substr(0, 10), {"f0", "a"}, {{2, "EOF"}}},
        {"a last line torn just before its line feed",
         journal_line(a) + torn,
         {"f0", "a"},
         {{2, "no line feed"}}},
        {"before a torn last line",
         "garbage\n" + journal_line(a) + torn,
         {"f0", "a"},
         {{1, "expected value"}, {3, "no line feed"}}},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        write_index(dir.path(), "K", numbered(1));
        testing::write_file(dir / "K.journal", c.journal);
        IndexStore store(dir.path());
        std::vector<std::string> names;
        for (const auto& e : cached(store, "K")) {
            names.push_back(e.name);
        }
        EXPECT_EQ(names, c.names) << c.what;
        ASSERT_EQ(store.skipped_lines.size(), c.skipped.size()) << c.what;
        for (std::size_t i = 0; i < c.skipped.size(); ++i) {
            EXPECT_THAT(store.skipped_lines[i],
                        AllOf(Field(&SkippedJournalLine::key, "K"),
                              Field(&SkippedJournalLine::journal, dir / "K.journal"),
                              Field(&SkippedJournalLine::line, c.skipped[i].first),
                              Field(&SkippedJournalLine::error, HasSubstr(c.skipped[i].second))))
                << c.what;
        }
        // The fold wrote the index without the line: it is neither read nor noted again.
        EXPECT_FALSE(std::filesystem::exists(dir / "K.journal")) << c.what;
        IndexStore restarted(dir.path());
        EXPECT_EQ(cached(restarted, "K"), cached(store, "K")) << c.what;
        EXPECT_TRUE(restarted.skipped_lines.empty()) << c.what;
    }
}

// With eight indexed entries a quarter is two, so the journal stays after n1 and n2 and is folded
// when n3 makes it three lines. The threshold then grows with the index: n4 is one line against
// eleven entries and stays in the journal until fold_index_journals is called.
TEST(IndexJournal, FoldsPastAQuarterOfTheIndexAndAtStop) {
    testing::TempDir dir;
    write_index(dir.path(), "K", numbered(8));
    IndexStore store(dir.path());
    ASSERT_TRUE(add_index_entry(store, "K", entry("n1", "h", "/t/n1")));
    ASSERT_TRUE(add_index_entry(store, "K", entry("n2", "h", "/t/n2")));
    EXPECT_TRUE(std::filesystem::exists(dir / "K.journal"));
    ASSERT_TRUE(add_index_entry(store, "K", entry("n3", "h", "/t/n3")));
    EXPECT_FALSE(std::filesystem::exists(dir / "K.journal"));
    IndexStore folded(dir.path());
    EXPECT_EQ(cached(folded, "K"), cached(store, "K"));

    ASSERT_TRUE(add_index_entry(store, "K", entry("n4", "h", "/t/n4")));
    EXPECT_TRUE(std::filesystem::exists(dir / "K.journal"));
    ASSERT_TRUE(fold_index_journals(store));
    EXPECT_FALSE(std::filesystem::exists(dir / "K.journal"));
    IndexStore restarted(dir.path());
    EXPECT_EQ(cached(restarted, "K").size(), 12u);
}

// A journal that outlived a rewrite of its index would bring entries back at the next load: the
// forgotten one into K, or the moved ones under O.
TEST(IndexJournal, RewritesOfTheIndexLeaveNoJournalBehind) {
    testing::TempDir dir;
    write_index(dir.path(), "K", numbered(8));
    write_index(dir.path(), "O", numbered(8));
    IndexStore store(dir.path());
    ASSERT_TRUE(add_index_entry(store, "K", entry("gone", "hg", "/t/gone")));
    ASSERT_TRUE(add_index_entry(store, "O", entry("old", "ho", "/t/old")));
    const NameAndHash missing[] = {{"gone", "hg"}};
    ASSERT_EQ(forget_index_entries(store, "K", missing, 7), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "K.journal"));
    // K is back to f0 to f7, and O holds the same eight files plus old. The merge drops the eight
    // repeats, which leaves nine with old in last place.
    ASSERT_EQ(merge_index(store, "O", "K"), 9u);
    EXPECT_FALSE(std::filesystem::exists(dir / "O.journal"));

    IndexStore restarted(dir.path());
    auto entries = cached(restarted, "K");
    EXPECT_EQ(entries.size(), 9u);
    EXPECT_EQ(entries.back().name, "old");
    EXPECT_EQ(index_keys(restarted), std::vector<std::string>{"K"});
}

// The match on .json is exact in case and has to be at the very end of the name. It looks at names
// only, so the directory C.json counts as a key, while a name that is not valid UTF-8 is left out.
TEST(Index, KeysAreTheNamesEndingInJson) {
    testing::TempDir dir;
    IndexStore missing(dir / "missing");
    EXPECT_TRUE(index_keys(missing).empty());

    IndexStore store(dir.path());
    for (const char* name :
         {"A.json", "A.json.replaced", "A.forgotten-1772359200", "A.json.tmp", "B.JSON"}) {
        testing::write_file(dir / name, "{}");
    }
    std::filesystem::create_directory(dir / "C.json");
    testing::write_file(dir / std::string("\xff.json"), "{}");
    auto keys = index_keys(store);
    // Directory listings come in no particular order.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"A", "C"}));
}

// Both the key being adopted into and the paired phones are left out, and the others keep their
// order. Comparison is by exact case, so P2 is an orphan although p2 is paired.
TEST(Index, OrphansAreKeysOfNoPairedPhone) {
    std::vector<PairedDevice> devices = {{"p1", "", "", "", {}}, {"p2", "", "", "", {}}};
    auto paired = paired_fingerprints(devices);
    EXPECT_EQ(paired, (std::vector<std::string>{"p1", "p2"}));
    std::vector<std::string> keys = {"o2", "p1", "new", "o1", "P2"};
    EXPECT_EQ(orphan_index_keys(keys, "new", paired), (std::vector<std::string>{"o2", "o1", "P2"}));
}

// File 2 is in both lists, and the merged list keeps the old key's copy with its path: /old/1,
// /old/2, /new/3. The old key then leaves the cache and its file is renamed, so it is no longer
// listed as a key but its content remains.
TEST(Index, MergeKeepsOldEntriesFirstAndArchivesTheOldFile) {
    testing::TempDir dir;
    IndexStore store(dir.path());
    write_index(dir.path(), "old", {entry("1", "h1", "/old/1"), entry("2", "h2", "/old/2")});
    ASSERT_TRUE(
        set_index_entries(store, "new", {entry("2", "h2", "/new/2"), entry("3", "h3", "/new/3")}));
    auto merged = merge_index(store, "old", "new");
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(*merged, 3u);
    EXPECT_FALSE(store.cache.contains("old"));
    EXPECT_FALSE(std::filesystem::exists(dir / "old.json"));
    EXPECT_TRUE(std::filesystem::exists(dir / "old.json.replaced"));

    IndexStore fresh(dir.path());
    auto entries = cached(fresh, "new");
    std::vector<std::filesystem::path> paths;
    for (const auto& e : entries) {
        paths.push_back(e.stored_path);
    }
    EXPECT_EQ(paths, (std::vector<std::filesystem::path>{"/old/1", "/old/2", "/new/3"}));

    // Without an old file the merge happens all the same and nothing is renamed.
    ASSERT_TRUE(set_index_entries(store, "mem", {entry("4", "h4", "/4")}));
    // The entry for mem now exists only in the store's cache, and the merge has to take it from
    // there: three entries and one more make four.
    std::filesystem::remove(dir / "mem.json");
    auto from_memory = merge_index(store, "mem", "new");
    ASSERT_TRUE(from_memory);
    EXPECT_EQ(*from_memory, 4u);
    EXPECT_FALSE(std::filesystem::exists(dir / "mem.json.replaced"));
}

// Adoption is judged by the files under index_dir, which does not exist until a test writes to it.
class IndexAdoptOrphan : public ::testing::Test {
protected:
    testing::TempDir dir;
    std::filesystem::path index_dir = dir / "index";
    std::vector<std::string> paired = {"paired"};
    std::filesystem::path device_folder = "/target/Pixel 7";

    // A new store on each call rules out answers from an earlier cache. The count is the size of
    // the merged index; nullopt means nothing was adopted, and a real error is recorded as a test
    // failure before it is turned into nullopt.
    std::optional<std::size_t> adopt() {
        IndexStore store(index_dir);
        auto adopted = adopt_orphan_index(store, device_folder, "new", paired);
        EXPECT_TRUE(adopted) << adopted.error().message;
        return adopted ? *adopted : std::nullopt;
    }
};

// The paired key does have a file in the device folder but belongs to another phone. The other key
// only comes close: Pixel 7x merely starts with the folder's name and pixel 7 differs in case, so
// folder names are compared whole and exactly.
TEST_F(IndexAdoptOrphan, NothingToAdoptChangesNothing) {
    EXPECT_EQ(adopt(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(index_dir));

    write_index(index_dir, "paired", {entry("a", "h", "/target/Pixel 7/a.jpg")});
    write_index(index_dir, "elsewhere",
                {entry("b", "h", "/target/Pixel 8/Pixel 7x/b.jpg"),
                 entry("c", "h", "/target/pixel 7/c.jpg")});
    EXPECT_EQ(adopt(), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(index_dir / "new.json"));
    EXPECT_TRUE(std::filesystem::exists(index_dir / "elsewhere.json"));
}

// One matching entry is enough to adopt the whole index, so x comes along although its path lies
// elsewhere and the count is 2. The match ignores a doubled separator and also accepts the
// folder's name below a different parent.
TEST_F(IndexAdoptOrphan, MergesAnOrphanWithAnEntryInTheDeviceFolder) {
    const std::pair<const char*, std::filesystem::path> cases[] = {
        {"below the device folder", "/target/Pixel 7/2026/a.jpg"},
        {"device folder with a trailing separator", "/target//Pixel 7/a.jpg"},
        {"same folder name under another target", "/moved/Pixel 7/2026/a.jpg"},
    };
    for (const auto& [name, stored_path] : cases) {
        // Otherwise new.json from the previous case would add its entries to the count.
        std::filesystem::remove_all(index_dir);
        write_index(index_dir, "orphan",
                    {entry("x", "h", "/else/x.jpg"), entry("a", "h", stored_path)});
        EXPECT_EQ(adopt(), 2u) << name;
        EXPECT_TRUE(std::filesystem::exists(index_dir / "orphan.json.replaced")) << name;
        IndexStore fresh(index_dir);
        EXPECT_EQ(cached(fresh, "new").size(), 2u) << name;
    }
}

// One broken file must not stop the search through the other keys. It is neither renamed nor
// removed, so its content stays available.
TEST_F(IndexAdoptOrphan, UnreadableOrphanIsSkippedWithAWarning) {
    testing::write_file(index_dir / "broken.json", "{");
    write_index(index_dir, "elsewhere", {entry("b", "h", "/else/b.jpg")});
    {
        testing::LogCapture log;
        EXPECT_EQ(adopt(), std::nullopt);
        auto warnings = log.with_message("skipped unreadable orphan index");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].level, log::Level::warn);
        EXPECT_EQ(testing::LogCapture::field(warnings[0], "key"), "\"broken\"");
    }
    // Whatever the listing order, the readable orphan is still adopted.
    write_index(index_dir, "orphan", {entry("a", "h", "/target/Pixel 7/a.jpg")});
    EXPECT_EQ(adopt(), 1u);
    EXPECT_TRUE(std::filesystem::exists(index_dir / "orphan.json.replaced"));
    EXPECT_TRUE(std::filesystem::exists(index_dir / "broken.json"));
}

// Size and path play no part here, unlike in the duplicate check: /1 with size 1 and /3 with size
// 9 are both removed. The removed entries are written to a file named after the key and the number
// passed in, and the kept ones stay in order.
TEST(Index, ForgetRemovesEveryEntryWithTheNameAndHashAndArchivesThem) {
    testing::TempDir dir;
    IndexStore store(dir / "index");
    write_index(store.index_dir, "K",
                {entry("a", "h", "/1"), entry("b", "h", "/2"), entry("a", "h", "/3", 9),
                 entry("a", "other", "/4")});
    std::string before = testing::read_file(store.index_dir / "K.json");

    // Name and hash have to match within one pair. The entry a with hash h meets the first pair's
    // name and the second pair's hash, yet stays. With nothing removed, no archive is written and
    // the index file is unchanged.
    const NameAndHash nothing[] = {{"a", "x"}, {"x", "h"}};
    auto none = forget_index_entries(store, "K", nothing, 1772359200);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0u);
    EXPECT_FALSE(std::filesystem::exists(store.index_dir / "K.forgotten-1772359200"));
    EXPECT_EQ(testing::read_file(store.index_dir / "K.json"), before);

    const NameAndHash missing[] = {{"a", "h"}};
    auto forgotten = forget_index_entries(store, "K", missing, 1772359200);
    ASSERT_TRUE(forgotten);
    EXPECT_EQ(*forgotten, 2u);
    EXPECT_EQ(testing::read_file(store.index_dir / "K.forgotten-1772359200"),
              R"({"entries":[{"name":"a","size":1,"hash":"h","stored_path":"/1"},)"
              R"({"name":"a","size":9,"hash":"h","stored_path":"/3"}]})");
    IndexStore fresh(store.index_dir);
    auto kept = cached(fresh, "K");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].stored_path, "/2");
    EXPECT_EQ(kept[1].stored_path, "/4");
}

}  // namespace
}  // namespace marvolin
