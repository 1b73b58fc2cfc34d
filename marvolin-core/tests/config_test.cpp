/*
 * Checks where settings are kept and how they are read and written. The fixture tests point the
 * environment at a temporary home, then look at the data directory chosen, at what is moved there
 * from an older "Kolvanta" folder and at the known folders reported. The ConfigFile tests save and
 * load real files, comparing exact bytes, accepted spellings and error texts. The ConfigDefaults
 * tests call the rules for the server name and the target folder directly with plain values and
 * need no files.
 */
#include "config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// A fresh HOME with XDG folders inside it; each test runs in its own process.
class ConfigEnv : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("HOME", home.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", roaming().c_str(), 1);
        setenv("XDG_DATA_HOME", local().c_str(), 1);
        // Values inherited from the session that runs the tests would otherwise leak in; this one
        // takes precedence over the XDG folder.
        unsetenv("MARVOLIN_DATA_DIR");
        for (const char* v : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
            unsetenv(v);
        }
    }
    fs::path roaming() const { return home / "cfg"; }
    fs::path local() const { return home / "data"; }
    fs::path data_dir() const { return roaming() / "Marvolin"; }

    testing::TempDir home;
};

TEST_F(ConfigEnv, DataDirFromVariableIsTakenAsItStands) {
    write_file(roaming() / "Kolvanta" / "config.json", "{}");
    // The relative path must come back unchanged, neither made absolute nor joined to the home.
    setenv("MARVOLIN_DATA_DIR", "relative/dir", 1);
    EXPECT_EQ(resolve_data_dir(), fs::path("relative/dir"));
    // An empty value counts as unset, so the choice falls back to the folder below
    // XDG_CONFIG_HOME.
    setenv("MARVOLIN_DATA_DIR", "", 1);
    EXPECT_EQ(resolve_data_dir(), data_dir());
}

TEST_F(ConfigEnv, ExistingSettingsLeaveLegacyFoldersAlone) {
    // Neither text is valid JSON: the choice rests on the files being there, and the words only
    // show which one survived.
    write_file(data_dir() / "config.json", "new");
    write_file(roaming() / "Kolvanta" / "config.json", "old");
    EXPECT_EQ(resolve_data_dir(), data_dir());
    EXPECT_EQ(read_file(data_dir() / "config.json"), "new");
    EXPECT_TRUE(fs::exists(roaming() / "Kolvanta" / "config.json"));
}

// Both old folders hold settings, and the one below the config folder is tried first. From it only
// known items move, so other.txt stays behind, and the second folder is left untouched.
TEST_F(ConfigEnv, LegacyMoveTakesOnlyTheFirstCandidateWithSettings) {
    write_file(roaming() / "Kolvanta" / "config.json", "roaming");
    write_file(roaming() / "Kolvanta" / "index" / "fp", "i");
    write_file(roaming() / "Kolvanta" / "other.txt", "stays");
    write_file(local() / "Kolvanta" / "config.json", "local");
    testing::LogCapture logs;
    // The call does more than look up a path: it carries out the move before it returns.
    EXPECT_EQ(resolve_data_dir(), data_dir());
    EXPECT_EQ(read_file(data_dir() / "config.json"), "roaming");
    EXPECT_EQ(read_file(data_dir() / "index" / "fp"), "i");
    EXPECT_TRUE(fs::exists(roaming() / "Kolvanta" / "other.txt"));
    EXPECT_TRUE(fs::exists(local() / "Kolvanta" / "config.json"));
    ASSERT_EQ(logs.with_message("migrated data directory").size(), 1u);
    // The folder the move makes holds private names and settings: its owner's alone.
    EXPECT_EQ(fs::status(data_dir()).permissions() & fs::perms::mask, fs::perms::owner_all);
}

// It is config.json that marks a folder as worth moving; a device list alone does not. The path is
// still returned, but no directory is created for it.
TEST_F(ConfigEnv, LegacyFolderWithoutSettingsIsNotMoved) {
    write_file(roaming() / "Kolvanta" / "paired_devices.json", "[]");
    EXPECT_EQ(resolve_data_dir(), data_dir());
    EXPECT_FALSE(fs::exists(data_dir()));
}

TEST_F(ConfigEnv, ItemThatCannotMoveWarnsAndTheRestStillMove) {
    auto legacy = roaming() / "Kolvanta";
    for (const char* name : {"config.json", "paired_devices.json", "sessions.json"}) {
        write_file(legacy / name, name);
    }
    write_file(legacy / "identity" / "cert.pem", "c");
    write_file(legacy / "index" / "fp", "i");
    // The new folder exists already but has no config.json, so the move still goes ahead; this
    // file then blocks the one item of the same name.
    write_file(data_dir() / "identity", "a file where the folder must go");
    testing::LogCapture logs;
    resolve_data_dir();
    auto warnings = logs.with_message("could not migrate legacy data");
    ASSERT_EQ(warnings.size(), 1u);
    // The source path is logged in quotes while the target path further down is not; both forms
    // are pinned here.
    EXPECT_EQ(testing::LogCapture::field(warnings[0], "from"),
              "\"" + (legacy / "identity").string() + "\"");
    EXPECT_EQ(warnings[0].level, log::Level::warn);
    for (const char* name : {"config.json", "paired_devices.json", "sessions.json", "index"}) {
        EXPECT_TRUE(fs::exists(data_dir() / name)) << name;
    }
    // The closing message still appears once, although one item stayed behind.
    auto info = logs.with_message("migrated data directory");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(testing::LogCapture::field(info[0], "to"), data_dir().string());
}

TEST_F(ConfigEnv, KnownFoldersFollowXdgDirectories) {
    // $HOME is expanded and an absolute path is taken as it is. An entry that names the home
    // folder itself, with or without a final slash, counts as not set, and so does a folder with
    // no entry, such as documents. The profile and the local data folder come from HOME and
    // XDG_DATA_HOME instead.
    write_file(roaming() / "user-dirs.dirs",
               "# comment\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_MUSIC_DIR=\"/srv/music\"\n"
               "XDG_VIDEOS_DIR=\"$HOME/\"\nXDG_DESKTOP_DIR=\"$HOME\"\n");
    EXPECT_EQ(known_folder_path(KnownFolder::pictures), home / "Bilder");
    EXPECT_EQ(known_folder_path(KnownFolder::music), fs::path("/srv/music"));
    EXPECT_EQ(known_folder_path(KnownFolder::desktop), std::nullopt);
    EXPECT_EQ(known_folder_path(KnownFolder::videos), std::nullopt);
    EXPECT_EQ(known_folder_path(KnownFolder::documents), std::nullopt);
    EXPECT_EQ(known_folder_path(KnownFolder::profile), home.path());
    EXPECT_EQ(known_folder_path(KnownFolder::local_app_data), local());
}

// The exact file: indented by two spaces, with no newline at the end, backslashes doubled and the
// umlaut kept as UTF-8 rather than escaped.
constexpr std::string_view kExample =
    "{\n  \"target_dir\": \"C:\\\\Bilder\",\n  \"server_name\": \"B\xc3\xbcro-PC\",\n"
    "  \"preferred_port\": 8737,\n  \"folder_layout\": \"month\"\n}";

TEST(ConfigFile, SavesExactBytesAndReadsThemBack) {
    testing::TempDir dir;
    // The folder "nested" does not exist yet, so saving has to create it.
    auto path = dir / "nested" / "config.json";
    // Port and layout are left out here; the 8737 and "month" in the expected text are their
    // defaults.
    Config config{"C:\\Bilder", "B\xc3\xbcro-PC"};
    ASSERT_TRUE(save_config(path, config));
    EXPECT_EQ(read_file(path), kExample);
    EXPECT_FALSE(fs::exists(dir / "nested" / "config.json.tmp"));
    auto loaded = load_config(path);
    // Two layers again: the load succeeded, and it found a file. A missing file, tested below, is
    // a success without a value.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(**loaded, config);

    auto missing = load_config(dir / "none.json");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());
}

TEST(ConfigFile, ReadingRules) {
    struct Case {
        std::string_view text;
        std::optional<Config> expected;  // none: unreadable
        std::string_view message_start = {};
    };
    // One config with port and layout at their defaults, and one with all four fields set, so a
    // case shows whether the optional fields were really read.
    const Config two{"/p", "n"};
    const Config day{"/p", "n", 1, FolderLayout::day};
    // Accepted are an object, or an array in field order whose defaulted tail may be absent.
    // Unknown fields are ignored, and a layout may also be written as an object with a null value.
    // Refused are short arrays, repeated or missing fields, a layout in the wrong case, a port out
    // of range, anything but white space after the value, an empty file and a leading byte order
    // mark.
    const Case cases[] = {
        {R"({"target_dir":"/p","server_name":"n"})", two},
        {R"(["/p","n"])", two},
        {R"(["/p","n",1,"day"])", day},
        {R"({"target_dir":"/p","server_name":"n","extra":{"a":[1]},"preferred_port":1,)"
         R"("folder_layout":{"day":null}})",
         day},
        {"{\"target_dir\":\"/p\",\"server_name\":\"n\"} \n\t\r", two},
        {R"(["/p"])", std::nullopt, "invalid length 1, expected struct Config with 4 elements"},
        {R"({"target_dir":"/p","server_name":"n","server_name":"m"})", std::nullopt,
         "duplicate field `server_name`"},
        {R"({"target_dir":"/p"})", std::nullopt, "missing field `server_name`"},
        {R"({"target_dir":"/p","server_name":"n","folder_layout":"Day"})", std::nullopt,
         "unknown variant `Day`, expected `month` or `day`"},
        {R"({"target_dir":"/p","server_name":"n","folder_layout":5})", std::nullopt,
         "expected value"},
        {R"({"target_dir":"/p","server_name":"n","preferred_port":70000})", std::nullopt,
         "invalid value"},
        {R"({"target_dir":"/p","server_name":"n"}{})", std::nullopt, "trailing characters"},
        {"", std::nullopt, "EOF while parsing"},
        {"\xEF\xBB\xBF{\"target_dir\":\"/p\",\"server_name\":\"n\"}", std::nullopt,
         "expected value at line 1 column 1"},
        {"7", std::nullopt, "invalid type: integer `7`, expected struct Config"},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        write_file(dir / "config.json", c.text);
        auto r = load_config(dir / "config.json");
        if (c.expected) {
            // The error text may be read only when the load failed, hence the condition in the
            // message.
            ASSERT_TRUE(r && *r) << c.text << ": " << (r ? "" : r.error().message);
            EXPECT_EQ(**r, *c.expected) << c.text;
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().kind, IoKind::invalid_data);
            // Only the beginning is compared, so a case need not spell out the position that may
            // follow.
            EXPECT_TRUE(r.error().message.starts_with(c.message_start))
                << c.text << " gave " << r.error().message;
        }
    }
}

TEST(ConfigFile, TargetFolderThatIsNotUnicodeIsRefused) {
    testing::TempDir dir;
    // The byte 0xff never occurs in UTF-8, so this path has no JSON text form; the save must fail
    // without leaving a file.
    auto r = save_config(dir / "config.json", Config{"/bad\xff", "n"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoKind::invalid_data);
    EXPECT_EQ(r.error().message, "path contains invalid UTF-8 characters");
    EXPECT_FALSE(fs::exists(dir / "config.json"));
}

TEST(ConfigDefaults, ServerNameFromHostName) {
    // White space, Unicode kinds included, is trimmed before ".local" is cut, so "A .local" keeps
    // its inner space. The suffix goes as often as it repeats, but only in lower case. If nothing
    // remains, the fixed name applies, and an invalid byte becomes the replacement character
    // U+FFFD.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Laptop.local", "Laptop"}, {".local", "Marvolin-PC"},        {"PC.local.local", "PC"},
        {"PC.LOCAL", "PC.LOCAL"},   {"\xe2\x80\x83 Desk \t", "Desk"}, {"A .local", "A "},
        {"", "Marvolin-PC"},        {"bad\xff", "bad\xef\xbf\xbd"},
    };
    for (auto [host, name] : cases) {
        EXPECT_EQ(server_name_from_host(host), name) << host;
    }
}

TEST(ConfigDefaults, OneDriveRootsCompareAsWindowsText) {
    // The lone backslash is a trap: with its trailing separator dropped nothing is left, and such
    // a root must not match every path, as the "D:\" check shows.
    const std::vector<fs::path> roots = {"\\", "C:\\Users\\A\\OneDrive\\"};
    EXPECT_TRUE(path_inside_any_root("C:\\users\\a\\onedrive", roots));
    EXPECT_TRUE(path_inside_any_root("C:/Users/A/OneDrive/Fotos", roots));
    // Sharing the first letters is not enough; the match has to end at a separator or at the end
    // of the path.
    EXPECT_FALSE(path_inside_any_root("C:\\Users\\A\\OneDriveArchiv", roots));
    EXPECT_FALSE(path_inside_any_root("D:\\", roots));
    EXPECT_EQ(normalize_path_for_compare("C:\\"), "c:");
}

TEST(ConfigDefaults, DefaultTargetAvoidsOneDrive) {
    const std::vector<fs::path> roots = {"/home/a/OneDrive"};
    // The pictures folder is used when it lies outside the roots, and Pictures below the home when
    // none is known. If the pictures folder is inside a root, the target goes directly below the
    // home.
    EXPECT_EQ(choose_default_target_dir(fs::path("/home/a/Bilder"), fs::path("/home/a"), roots),
              fs::path("/home/a/Bilder/Marvolin"));
    EXPECT_EQ(choose_default_target_dir(std::nullopt, fs::path("/home/a"), roots),
              fs::path("/home/a/Pictures/Marvolin"));
    EXPECT_EQ(choose_default_target_dir(fs::path("/home/a/OneDrive/Pictures"), fs::path("/home/a"),
                                        roots),
              fs::path("/home/a/Marvolin"));
    // The root itself counts as inside. With no home to fall back on, the target becomes relative
    // to the working directory.
    EXPECT_EQ(choose_default_target_dir(fs::path("/home/a/OneDrive"), std::nullopt, roots),
              fs::path("./Marvolin"));
    EXPECT_EQ(choose_default_target_dir(std::nullopt, std::nullopt, roots), fs::path("./Marvolin"));
}

}  // namespace
}  // namespace marvolin
