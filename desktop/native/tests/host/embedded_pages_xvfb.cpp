// The program's own pages, from the build's embedded table, in the real host under Xvfb: each
// view starts, shows its window and runs without a policy violation or a script error. The
// commands answer from a table, as a configured program without phones would.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "config/app_context.hpp"
#include "host/window_host_factory.hpp"
#include "main_loop_wait.hpp"
#include "platform/fake/fake_window_host.hpp"
#include "platform/linux/linux_platform.hpp"
#include "testing/log_capture.hpp"

namespace marvolin::desktop::host {
namespace {

using platform::WindowSpec;
using testing::pump_until;

// The script below spells this name out again, so both have to change together.
constexpr std::string_view kSettledCommand = "__page_settled";

// Put after the bridge: rejections nobody handled reach the console (and so the host's log),
// and once the page has loaded, its fonts are in and two frames are drawn, it says so.
constexpr std::string_view kSettledScript = R"js(
window.addEventListener("unhandledrejection", (e) => {
  console.error("unhandled rejection: " + String(e.reason));
});
window.addEventListener("load", () => {
  document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() =>
    HostBridge.core.invoke("__page_settled", {
      lang: document.documentElement.lang,
      errorShown: document.querySelector("body > p.error") !== null,
    }))));
});
)js";

// Commands that are not in this table are answered with null by the handler in SetUpTestSuite.
json::Json replies() {
    json::Json svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 21 21\">"
        "<path d=\"M0 0h7v7H0z\"/></svg>";
    // Braces around pairs that start with a string make an object. The device list asks for an
    // array by name, so that its single device stays an element of a list.
    return {
        {"get_locale", "en"},
        {"get_status", {{"state", "ready"}}},
        {"firewall_status", "allowed"},
        {"target_in_onedrive", false},
        {"wizard_defaults",
         {{"target_dir", "/home/ada/Pictures/Marvolin"},
          {"server_name", "Study"},
          {"configured", false}}},
        {"pairing_start",
         {{"svg", svg},
          {"pair_url", "https://pair.test/p#token"},
          {"payload_json", "{}"},
          {"server_name", "Study"},
          {"port", 8737},
          {"hints", {"192.168.1.2:8737"}},
          {"fingerprint", "fp"}}},
        {"get_config",
         {{"target_dir", "/home/ada/Pictures/Marvolin"},
          {"server_name", "Study"},
          {"day_folders", false}}},
        {"list_devices", json::Json::array({{{"fingerprint", "fp-pixel"},
                                             {"display_name", "Pixel 7"},
                                             {"folder_name", "Pixel 7"},
                                             {"paired_at", "2026-02-26T14:04:00Z"}}})},
        {"get_last_run", nullptr},
        {"get_health", json::Json::array()},
    };
}

class EmbeddedPagesTest : public ::testing::Test {
protected:
    // One host serves the whole suite, so its windows share a single main loop and a single
    // settled_ map.
    static void SetUpTestSuite() {
        auto context = std::make_shared<const config::AppContext>(
            config::build_app_context(embedded_asset_table()));
        auto commands = [](platform::CommandCall call, platform::CommandResponder respond) {
            // Keeps what the page reported about itself and then goes on to the normal reply, null
            // in this case, so that the page's call is completed too.
            if (call.command == kSettledCommand) {
                settled_[call.window_label] = call.args;
            }
            // Built on the first command and reused for the later ones.
            static const json::Json table = replies();
            auto it = table.find(call.command);
            respond(it == table.end() ? json::Json(nullptr) : *it);
        };
        auto settings =
            host_settings(context, commands, std::make_shared<platform::fake::FakeOpener>(),
                          std::make_shared<platform::linux_os::GlibMainThreadPoster>());
        // Has to be added before the settings are moved into the host.
        settings.page_scripts.push_back(kSettledScript);
        host_ = *start_window_host(std::move(settings), false);
    }

    // Releases the host while main is still running instead of leaving it to the destruction of
    // static objects.
    static void TearDownTestSuite() { host_.reset(); }

    static inline std::shared_ptr<platform::WindowHost> host_;
    // Keyed by window label, so two pages opened one after the other under the same label share
    // one entry.
    static inline std::map<std::string, json::Json, std::less<>> settled_;
};

TEST_F(EmbeddedPagesTest, EveryViewRunsWithoutAViolationOrAScriptError) {
    struct Page {
        std::string label;
        std::string page;
        bool shows_itself;  // the views of index.html show their hidden window once fitted
        std::string lang;
    };
    // Help appears twice under one label, with different pages and languages, which is why each
    // turn clears the old report and waits for the old window to go.
    const Page pages[] = {
        {"wizard", "index.html", true, "en"},
        {"pair", "index.html", true, "en"},
        {"settings", "index.html", true, "en"},
        {"help", "help/help-en.html?start=start", false, "en"},
        {"help", "help/help-de.html?start=firewall", false, "de"},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.label + " " + p.page);
        // A new capture for each page, so that console lines are blamed on the page that wrote
        // them.
        marvolin::testing::LogCapture log;
        // Otherwise the second help page would find the report of the first, and the wait below
        // would end before it had loaded.
        settled_.erase(p.label);
        WindowSpec spec;
        spec.label = p.label;
        spec.page = p.page;
        spec.title = "Marvolin";
        spec.inner_size = {560, 720};
        spec.min_inner_size = {480, 420};
        // The views of index.html start hidden, so becoming visible later is their own doing. Help
        // starts visible and is not expected to show itself.
        spec.visible = !p.shows_itself;
        ASSERT_TRUE(host_->create(std::move(spec)));

        // Page commands are handled on the main loop, so the test has to keep it running while it
        // waits.
        pump_until("the page " + p.page + " to settle", [&] { return settled_.contains(p.label); });
        if (p.shows_itself) {
            pump_until("the page to show its window",
                       [&] { return host_->is_visible(p.label).value_or(false); });
        }
        EXPECT_EQ(settled_[p.label]["lang"], p.lang);
        EXPECT_EQ(settled_[p.label]["errorShown"], false);
        // The script put into each page writes unhandled rejections with console.error, so a
        // failed promise is caught here as well as an ordinary script error. Other console output
        // is allowed.
        for (const auto& r : log.with_message("page console")) {
            auto message = marvolin::testing::LogCapture::field(r, "message").value_or("");
            EXPECT_FALSE(message.starts_with("error:") || message.starts_with("policy violation"))
                << message;
        }

        ASSERT_TRUE(host_->close(p.label));
        // The window may go only once the loop has run on, and its label has to be free before the
        // next page is created.
        pump_until("the window to go", [&] { return !host_->exists(p.label); });
    }
}

}  // namespace
}  // namespace marvolin::desktop::host

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
