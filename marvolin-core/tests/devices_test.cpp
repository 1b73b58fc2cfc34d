#include "devices.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace marvolin {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const system_clock::time_point kNow = sys_days{2026y / 3 / 1} + 10h;

PairedDevice device(std::string fp, std::string folder, std::optional<std::string> last_seen = {}) {
    return PairedDevice{fp, folder, folder, "2026-01-01T00:00:00Z", std::move(last_seen)};
}

// A store whose file does not exist yet, so that any write shows as a new file.
DeviceStore unsaved_store(const testing::TempDir& dir, std::vector<PairedDevice> devices) {
    return DeviceStore{dir / "paired_devices.json", std::move(devices)};
}

// A store whose folder is a regular file: every save fails, whoever runs the test.
DeviceStore unwritable_store(const testing::TempDir& dir, std::vector<PairedDevice> devices) {
    testing::write_file(dir / "blocked", "");
    return DeviceStore{dir / "blocked" / "paired_devices.json", std::move(devices)};
}

TEST(Devices, WritesPrettyListLeavingOutAbsentLastSeen) {
    testing::TempDir dir;
    DeviceStore store = unsaved_store(dir, {});
    ASSERT_TRUE(save_devices(store));
    EXPECT_EQ(testing::read_file(store.path), "[]");

    store.devices = {
        PairedDevice{"fpA", "Büro \"A\"", "A", "2026-03-01T09:05:07Z", std::nullopt},
        PairedDevice{"fpB", "B", "B", "2026-03-01T09:05:07.25Z", "2026-03-02T00:00:00Z"}};
    ASSERT_TRUE(save_devices(store));
    EXPECT_EQ(testing::read_file(store.path),
              "[\n"
              "  {\n"
              "    \"fingerprint\": \"fpA\",\n"
              "    \"display_name\": \"Büro \\\"A\\\"\",\n"
              "    \"folder_name\": \"A\",\n"
              "    \"paired_at\": \"2026-03-01T09:05:07Z\"\n"
              "  },\n"
              "  {\n"
              "    \"fingerprint\": \"fpB\",\n"
              "    \"display_name\": \"B\",\n"
              "    \"folder_name\": \"B\",\n"
              "    \"paired_at\": \"2026-03-01T09:05:07.25Z\",\n"
              "    \"last_seen\": \"2026-03-02T00:00:00Z\"\n"
              "  }\n"
              "]");
    auto loaded = load_devices(store.path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->devices, store.devices);
}

TEST(Devices, ReadsObjectsAndArraysAndRefusesMalformedFiles) {
    testing::TempDir dir;
    auto path = dir / "paired_devices.json";
    auto missing = load_devices(path);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->devices.empty());
    EXPECT_FALSE(std::filesystem::exists(path));

    testing::write_file(path, R"([{"folder_name":"f","extra":[1],"paired_at":"p","fingerprint":"a",
        "display_name":"d","last_seen":null},["b","d","f","p"],["c","d","f","p","s"]])");
    auto loaded = load_devices(path);
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->devices.size(), 3u);
    EXPECT_EQ(loaded->devices[0], (PairedDevice{"a", "d", "f", "p", std::nullopt}));
    EXPECT_EQ(loaded->devices[1], (PairedDevice{"b", "d", "f", "p", std::nullopt}));
    EXPECT_EQ(loaded->devices[2].last_seen, "s");
    // The unknown key goes at the next save.
    ASSERT_TRUE(save_devices(*loaded));
    EXPECT_EQ(testing::read_file(path).find("extra"), std::string::npos);

    const std::pair<std::string_view, std::string_view> refused[] = {
        {R"([["a","d","f"]])", "invalid length 3, expected struct PairedDevice with 5 elements"},
        {R"([["a","d","f","p","s","x"]])", "trailing characters"},
        {R"([{"fingerprint":"a","display_name":"d","folder_name":"f"}])",
         "missing field `paired_at`"},
        {R"([{"fingerprint":"a","fingerprint":"b"}])", "duplicate field `fingerprint`"},
        {R"([7])", "invalid type: integer `7`, expected struct PairedDevice"},
        {R"({})", "invalid type: map, expected a sequence"},
    };
    for (auto [text, message] : refused) {
        testing::write_file(path, text);
        auto r = load_devices(path);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().kind, IoKind::invalid_data);
        EXPECT_TRUE(r.error().message.starts_with(message)) << r.error().message;
    }
}

TEST(Devices, KnownFingerprintReturnsStoredDeviceAndLeavesFileUntouched) {
    testing::TempDir dir;
    auto path = dir / "paired_devices.json";
    const std::string original =
        R"([{"fingerprint":"a","display_name":"Old","folder_name":"Old","paired_at":"p"}])";
    testing::write_file(path, original);
    auto store = load_devices(path);
    ASSERT_TRUE(store);
    auto added = add_paired_device(*store, "a", "New name", kNow);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->device, (PairedDevice{"a", "Old", "Old", "p", std::nullopt}));
    EXPECT_EQ(added->replaced_fingerprint, std::nullopt);
    EXPECT_EQ(testing::read_file(path), original);
}

TEST(Devices, NewPhoneReplacesDeviceWithSameFolderIgnoringAsciiCase) {
    testing::TempDir dir;
    DeviceStore store =
        unsaved_store(dir, {device("a", "Anna"), device("b", "Pixel 7"), device("c", "Ärger")});
    // Leading and trailing white space is trimmed and does not change the folder name.
    auto added = add_paired_device(store, "new", "  pixel 7 ", kNow + 250ms);
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_EQ(added->replaced_fingerprint, "b");
    EXPECT_EQ(added->device,
              (PairedDevice{"new", "pixel 7", "Pixel 7", "2026-03-01T10:00:00.25Z", std::nullopt}));
    auto loaded = load_devices(store.path);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->devices.size(), 3u);
    EXPECT_EQ(loaded->devices[0].fingerprint, "a");
    EXPECT_EQ(loaded->devices[1].fingerprint, "c");
    EXPECT_EQ(loaded->devices[2], added->device);

    // Only ASCII letters are folded: Ä and ä are different folders.
    auto other = add_paired_device(store, "new2", "ärger", kNow);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->replaced_fingerprint, std::nullopt);
    EXPECT_EQ(other->device.folder_name, "ärger");
    EXPECT_EQ(store.devices.size(), 4u);
    EXPECT_EQ(other->device.paired_at, "2026-03-01T10:00:00Z");

    ASSERT_NE(find_device_by_folder(store, "PIXEL   7"), nullptr);
    EXPECT_EQ(find_device_by_folder(store, "PIXEL 7")->fingerprint, "new");
    EXPECT_EQ(find_device_by_folder(store, "Pixel 8"), nullptr);
    EXPECT_EQ(find_device(store, "a"), &store.devices[0]);
    EXPECT_EQ(find_device(store, "A"), nullptr);
}

TEST(Devices, TouchLastSeenWritesAtMostOncePerHour) {
    struct Case {
        const char* name;
        std::optional<std::string> last_seen;
        bool written;
    };
    const Case cases[] = {
        {"never seen", std::nullopt, true},
        {"3599 s ago", "2026-03-01T09:00:01Z", false},
        {"exactly 3600 s ago", "2026-03-01T09:00:00Z", true},
        {"3599.9 s ago", "2026-03-01T09:00:00.1Z", false},
        {"in the future", "2027-01-01T00:00:00Z", false},
        {"far future", "9999-12-31T23:59:59Z", false},
        {"unparsable", "yesterday", true},
        {"3599 s ago with an offset", "2026-03-01T10:00:01+01:00", false},
        {"3600 s ago with an offset", "2026-03-01T10:00:00+01:00", true},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        DeviceStore store = unsaved_store(dir, {device("x", "X"), device("a", "A", c.last_seen)});
        ASSERT_TRUE(touch_last_seen(store, "a", kNow)) << c.name;
        EXPECT_EQ(std::filesystem::exists(store.path), c.written) << c.name;
        EXPECT_EQ(store.devices[1].last_seen,
                  c.written ? std::optional<std::string>("2026-03-01T10:00:00Z") : c.last_seen)
            << c.name;
        EXPECT_EQ(store.devices[0].last_seen, std::nullopt) << c.name;
    }
}

TEST(Devices, UnknownFingerprintWritesNothing) {
    testing::TempDir dir;
    DeviceStore store = unsaved_store(dir, {device("a", "A")});
    EXPECT_TRUE(touch_last_seen(store, "b", kNow));
    auto removed = remove_paired_device(store, "b");
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    EXPECT_FALSE(std::filesystem::exists(store.path));
}

TEST(Devices, RemoveDropsEveryDeviceWithTheFingerprint) {
    testing::TempDir dir;
    DeviceStore store = unsaved_store(dir, {device("a", "A"), device("b", "B"), device("a", "C")});
    auto removed = remove_paired_device(store, "a");
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    auto loaded = load_devices(store.path);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->devices, (std::vector<PairedDevice>{device("b", "B")}));
}

TEST(Devices, NameThatCannotBeSavedLeavesTheListAsItWas) {
    testing::TempDir dir;
    DeviceStore store = unsaved_store(dir, {device("a", "A")});
    const std::string ill_formed = "A\xED\xB0\x80";  // a lone low surrogate, as UTF-8 bytes

    EXPECT_FALSE(add_paired_device(store, "c", ill_formed, kNow));
    ASSERT_EQ(store.devices.size(), 1u);
    EXPECT_EQ(store.devices[0].fingerprint, "a");
    EXPECT_FALSE(std::filesystem::exists(store.path));

    ASSERT_TRUE(add_paired_device(store, "d", "D", kNow));
    EXPECT_EQ(load_devices(store.path)->devices.size(), 2u);
}

TEST(Devices, FailedSaveKeepsTheChangeInMemory) {
    testing::TempDir dir;
    DeviceStore store = unwritable_store(dir, {device("a", "A"), device("b", "B")});

    auto added = add_paired_device(store, "c", "a", kNow);
    ASSERT_FALSE(added);
    EXPECT_NE(added.error().message, "");
    ASSERT_EQ(store.devices.size(), 2u);
    EXPECT_EQ(store.devices[1].fingerprint, "c");
    EXPECT_EQ(store.devices[1].folder_name, "A");

    EXPECT_FALSE(touch_last_seen(store, "b", kNow));
    EXPECT_EQ(store.devices[0].last_seen, "2026-03-01T10:00:00Z");

    EXPECT_FALSE(remove_paired_device(store, "b"));
    ASSERT_EQ(store.devices.size(), 1u);
    EXPECT_EQ(store.devices[0].fingerprint, "c");
}

}  // namespace
}  // namespace marvolin
