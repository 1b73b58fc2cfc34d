/*
 * Checks the application context that build_app_context makes: its configuration and package
 * values, the update key's layout, the default window icon's pixels and the global scripts. The
 * configuration, icon and script tests share one context, built on first use from an empty asset
 * table; the key test reads only a constant, and the last test expects a build to fail. The icon
 * test runs outside programs through a shell and the script test reads source files, so these must
 * be present where they run.
 */
#include "config/app_context.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <cstdio>

#include "assets/page_policy.hpp"
#include "config/updater_settings.hpp"
#include "support/base64.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop::config {
namespace {

// The function-local static is built once, on the first call; it is const, so one test cannot
// change it for another.
const AppContext& context() {
    static const AppContext c = build_app_context(EmbeddedAssetTable{});
    return c;
}

TEST(AppContext, HoldsTheProgramsConfiguration) {
    const AppConfig& c = context().config;
    EXPECT_EQ(c.product_name, "Marvolin");
    EXPECT_EQ(c.app_version, "1.0.12");
    EXPECT_EQ(c.identifier, "app.marvolin");
    EXPECT_TRUE(c.declared_windows.empty());
    EXPECT_FALSE(c.declared_tray_icon.has_value());
    EXPECT_TRUE(c.global_script_api);
    EXPECT_EQ(c.csp, kConfiguredPagePolicy);
    EXPECT_FALSE(c.dev_csp.has_value());
    EXPECT_TRUE(c.asset_csp_modification);
    EXPECT_FALSE(c.freeze_prototype);
    EXPECT_FALSE(c.asset_protocol.enabled);
    EXPECT_TRUE(c.inline_capabilities.empty());
    EXPECT_FALSE(c.extra_headers.has_value());
    EXPECT_EQ(c.frontend_dist, "../src");
    EXPECT_FALSE(c.dev_url.has_value());
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                        "icons/128x128@2x.png", "icons/icon.icns",
                                                        "icons/icon.ico"}));
    // Compared as dumped text, so the order of the keys counts as well as their values.
    EXPECT_EQ(c.plugins.dump(), std::string(R"({"updater":{"endpoints":[")") +
                                    std::string(kUpdateEndpoint) + R"("],"pubkey":")" +
                                    std::string(kUpdatePublicKey) +
                                    R"(","windows":{"installMode":"passive"}}})");
    // The expected text above is put together from the same constants and would follow a changed
    // address; these two lines pin its form.
    EXPECT_TRUE(std::string_view(kUpdateEndpoint).starts_with("https://"));
    EXPECT_TRUE(std::string_view(kUpdateEndpoint).ends_with("/latest.json"));

    const PackageInfo& p = context().package_info;
    EXPECT_EQ(p.package_name, "Marvolin");
    EXPECT_EQ(p.package_version, (SemVer{1, 0, 12, "", ""}));
    EXPECT_EQ(p.authors, "");
    EXPECT_EQ(p.build_package, "marvolin-desktop");
    EXPECT_EQ(p.description, "Marvolin desktop tray app (host v1)");
    EXPECT_FALSE(context().app_icon.has_value());
    EXPECT_FALSE(context().tray_icon.has_value());
    // Counts distinct command keys, not single grants; a key can carry several.
    EXPECT_EQ(context().permissions.grants.size(), 103u);
}

TEST(UpdaterPublicKey, IsAMinisignKeyWhoseCommentNamesItsKeyId) {
    // 152 base64 characters without padding give 152 / 4 * 3 = 114 bytes: 40 of comment, 16 hex
    // digits, a newline, and a second line of 57 with its own newline.
    ASSERT_EQ(kUpdatePublicKey.size(), 152u);
    auto text = base64_decode(kUpdatePublicKey);
    ASSERT_TRUE(text.has_value());
    std::string key_text(text->begin(), text->end());
    ASSERT_EQ(key_text.size(), 114u);
    const std::string comment = "untrusted comment: minisign public key: ";
    ASSERT_EQ(key_text.substr(0, comment.size()), comment);
    auto newline = key_text.find('\n');
    ASSERT_EQ(newline, comment.size() + 16);
    std::string key_id_hex = key_text.substr(comment.size(), 16);
    std::string line = key_text.substr(newline + 1);
    ASSERT_EQ(line.size(), 57u);
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    auto key = base64_decode(line);
    ASSERT_TRUE(key.has_value());
    // 56 characters decode to 42 bytes: the two letters, 8 bytes of key id and 32 of Ed25519 key.
    ASSERT_EQ(key->size(), 42u);
    EXPECT_EQ((*key)[0], 'E');
    EXPECT_EQ((*key)[1], 'd');
    // The key id is written as a little-endian number in upper-case hex.
    std::string from_bytes;
    // Bytes 2 to 9 hold the id, read from the last down: 01 02 up to 08 would print as
    // 0807060504030201.
    for (int i = 9; i >= 2; --i) {
        from_bytes += fmt::format("{:02X}", (*key)[i]);
    }
    EXPECT_EQ(key_id_hex, from_bytes);
}

// Returns the command's standard output, empty if the pipe cannot be opened. A non-zero exit is
// reported as a test failure but the output still comes back; for a pipeline the shell gives the
// last command's status.
std::string run(const std::string& command) {
    std::string out;
    std::FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) {
        // Appended by length, because raw pixel data can hold zero bytes.
        out.append(buffer, n);
    }
    EXPECT_EQ(::pclose(p), 0) << command;
    return out;
}

TEST(DefaultWindowIcon, IsTheIcosSixteenPixelImageTopRowFirst) {
    const auto& icon = context().default_window_icon;
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 16u);
    EXPECT_EQ(icon->height, 16u);
    ASSERT_EQ(icon->rgba.size(), 1024u);

    // An outside decoder: icotool takes out the 16-pixel image, ImageMagick gives its pixels.
    testing::TempDir dir;
    const std::string ico = std::string(MARVOLIN_ICON_DIR) + "/icon.ico";
    EXPECT_EQ(run("icotool -l '" + ico + "' | wc -l"), "7\n");
    run("icotool -x -w 16 -o '" + (dir / "16.png").string() + "' '" + ico + "'");
    std::string expected = run("convert '" + (dir / "16.png").string() + "' -depth 8 rgba:-");
    ASSERT_EQ(expected.size(), 1024u);
    std::string actual(icon->rgba.begin(), icon->rgba.end());
    EXPECT_EQ(actual.substr(0, 4), expected.substr(0, 4));  // the top-left pixel
    EXPECT_EQ(actual, expected);
    // The mark is not symmetric top to bottom, so a flipped image would differ.
    EXPECT_NE(actual.substr(0, 64 * 4), actual.substr(1024 - 64 * 4));
}

TEST(GlobalScripts, AreTheHostsBridgeThenOnePerPlugin) {
    ASSERT_TRUE(context().global_scripts.has_value());
    const std::string host = std::string(MARVOLIN_SOURCE_DIR) + "/desktop/native/src/host/";
    const std::vector<std::string> files = {"bridge.js",        "bridge-autostart.js",
                                            "bridge-dialog.js", "bridge-notification.js",
                                            "bridge-opener.js", "bridge-updater.js"};
    ASSERT_EQ(context().global_scripts->size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(context().global_scripts->at(i), testing::read_file(host + files[i])) << files[i];
    }
}

TEST(BuildAppContext, AVersionThatDoesNotParseEndsTheBuild) {
    // The patch part "x" is not a number to parse_semver, and that error has to surface as an
    // exception.
    EXPECT_THROW(build_app_context(EmbeddedAssetTable{}, "1.0.x"), std::runtime_error);
}

}  // namespace
}  // namespace marvolin::desktop::config
