// The real host under Xvfb: probe pages (tests/host/pages) served from an embedded table
// report what they see through a stub "report" command.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "assets/page_policy.hpp"
#include "config/app_context.hpp"
#include "host/bridge_dispatch.hpp"
#include "host/gobject_ptr.hpp"
#include "host/window_host_factory.hpp"
#include "main_loop_wait.hpp"
#include "platform/fake/fake_window_host.hpp"
#include "platform/linux/linux_platform.hpp"
#include "testing/log_capture.hpp"

// Last: Xlib's macros (None, Bool, Status ...) would clash with the headers above.
#include <gdk/gdkx.h>

namespace marvolin::desktop::host {
namespace {

using platform::LogicalSize;
using platform::NavigationDecision;
using platform::WindowEvent;
using platform::WindowEventKind;
using platform::WindowSpec;
using testing::pump_until;

struct Report {
    std::string window;
    json::Json fields;
};

class GtkHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        opener_ = std::make_shared<platform::fake::FakeOpener>();
        start_host();
    }

    // One host (one web context) serves every test; only a failed test, which may leave
    // windows behind, costs a new one. A show waits for its page as long as the test needs
    // (the bound is checked on its own): a loaded machine may take seconds to draw a page.
    static void start_host(std::chrono::milliseconds show_bound = std::chrono::minutes(10)) {
        // The program's own context around the probe pages' table.
        auto context = std::make_shared<const config::AppContext>(
            config::build_app_context(embedded_asset_table()));
        auto commands = [](platform::CommandCall call, platform::CommandResponder respond) {
            if (call.command == "report") {
                reports_.push_back({call.window_label, call.args});
                respond(json::Json(nullptr));
            } else if (call.command == "echo") {
                respond(call.args.value("value", json::Json(nullptr)));
            } else {
                respond(fail(std::string("nope: ") + call.command));
            }
        };
        auto settings = host_settings(context, commands, opener_,
                                      std::make_shared<platform::linux_os::GlibMainThreadPoster>());
        settings.show_bound = show_bound;
        host_ = *start_window_host(std::move(settings), false);
    }

    static void TearDownTestSuite() { host_.reset(); }

    // Labels come back from test to test: only this test's reports count.
    void SetUp() override { reports_.clear(); }

    void TearDown() override {
        if (HasFailure()) {
            // Without running the handlers of the windows left open: they may point into the
            // failed test.
            host_.reset();
            start_host();
        }
    }

    static WindowSpec probe(std::string label, std::string page = "index.html") {
        WindowSpec spec;
        spec.label = std::move(label);
        spec.page = std::move(page);
        spec.title = "Probe";
        spec.inner_size = {560, 720};
        spec.min_inner_size = {480, 420};
        return spec;
    }

    static const Report* find_report(std::string_view window, std::string_view what) {
        for (const auto& r : reports_) {
            if (r.window == window && r.fields.value("what", "") == what) {
                return &r;
            }
        }
        return nullptr;
    }

    static const json::Json& await_report(std::string_view window, std::string_view what) {
        try {
            pump_until("the report \"" + std::string(what) + "\" of " + std::string(window),
                       [&] { return find_report(window, what) != nullptr; });
        } catch (const std::exception& e) {
            // How far the page got tells a page that never ran from a bridge that never answered.
            std::string got;
            for (const auto& r : reports_) {
                if (r.window == window) {
                    got += " " + r.fields.value("what", std::string("?"));
                }
            }
            throw std::runtime_error(std::string(e.what()) +
                                     "; its reports:" + (got.empty() ? " none" : got));
        }
        return find_report(window, what)->fields;
    }

    static void close_now(const std::string& label) {
        ASSERT_TRUE(host_->close(label));
        pump_until("the window " + label + " to go", [&] { return !host_->exists(label); });
    }

    static inline std::shared_ptr<platform::WindowHost> host_;
    static inline std::shared_ptr<platform::fake::FakeOpener> opener_;
    static inline std::deque<Report> reports_;
};

TEST_F(GtkHostTest, AHiddenPageFindsTheBridgeItsLabelAndItsCommands) {
    ASSERT_TRUE(host_->create(probe("pair")));

    auto first = await_report("pair", "first script");
    EXPECT_EQ(first["bridge"], "object");
    EXPECT_EQ(first["label"], "pair");

    EXPECT_EQ(await_report("pair", "echo")["reply"], 42);
    auto refusal = await_report("pair", "refusal");
    EXPECT_EQ(refusal["type"], "string");
    EXPECT_EQ(refusal["text"], "nope: refuse");
    EXPECT_EQ(await_report("pair", "version")["version"], "1.0.12");

    // Trial: the hidden window is laid out at its inner size, and its timers run.
    auto viewport = await_report("pair", "viewport");
    EXPECT_EQ(viewport["width"], 560);
    EXPECT_EQ(viewport["height"], 720);
    await_report("pair", "timer");
    EXPECT_FALSE(*host_->is_visible("pair"));

    // An event reaches the listener of the hidden window.
    await_report("pair", "listening");
    host_->emit("ping", json::Json{{"n", 1}});
    EXPECT_EQ(await_report("pair", "event")["payload"], (json::Json{{"n", 1}}));

    // Trial: a hidden page's resize observer reports once the window is shown (WebKit
    // delivers observations with rendering, which waits for the window).
    ASSERT_TRUE(host_->show("pair"));
    EXPECT_EQ(await_report("pair", "resize observed")["width"], 560);
    close_now("pair");
}

TEST_F(GtkHostTest, TheBareOriginServesTheIndexPage) {
    ASSERT_TRUE(host_->create(probe("pair")));
    await_report("pair", "listening");  // the last report of the first load that counts here
    reports_.clear();
    ASSERT_TRUE(host_->run_script("pair", "location.href = 'marvolin://localhost'"));
    EXPECT_EQ(await_report("pair", "first script")["href"], "marvolin://localhost");
    // The page's relative addresses resolve below the origin: its second script ran too.
    await_report("pair", "listening");
    close_now("pair");
}

TEST_F(GtkHostTest, AnUnhashedInlineScriptIsBlockedAndReported) {
    testing::LogCapture log;
    ASSERT_TRUE(host_->create(probe("wizard")));
    auto violation = await_report("wizard", "violation");
    EXPECT_EQ(violation["directive"], "script-src-elem");
    EXPECT_EQ(violation["blocked"], "inline");
    pump_until("the violation in the host's log", [&] {
        for (const auto& r : log.with_message("page console")) {
            if (testing::LogCapture::field(r, "message")->find("policy violation") !=
                std::string::npos) {
                return true;
            }
        }
        return false;
    });
    // Trial: fonts served from our scheme pass the page policy.
    EXPECT_EQ(await_report("wizard", "font")["loaded"], 1);
    EXPECT_EQ(find_report("wizard", "unhashed inline script ran"), nullptr);
    close_now("wizard");
}

TEST_F(GtkHostTest, TheHelpWindowMayNotAskAndBothPoliciesApply) {
    ASSERT_TRUE(host_->create(probe("help", "help/help-en.html?start=start")));
    EXPECT_EQ(await_report("help", "help script ran")["label"], "help");
    // Trial: the meta policy holds next to the header policy: its img-src refuses 'self'.
    EXPECT_EQ(await_report("help", "violation")["directive"], "img-src");

    ASSERT_TRUE(host_->run_script("help", "probe.dialog()"));
    EXPECT_EQ(await_report("help", "dialog")["error"],
              "Command plugin:dialog|message not allowed by ACL");
    close_now("help");
}

TEST_F(GtkHostTest, CloseFromThePageGoesThroughTheCloseRequest) {
    ASSERT_TRUE(host_->create(probe("settings")));
    std::vector<WindowEventKind> events;
    bool keep_open = true;
    ASSERT_TRUE(host_->add_event_handler("settings", [&](WindowEvent& event) {
        events.push_back(event.kind());
        if (event.kind() == WindowEventKind::close_requested && keep_open) {
            event.prevent_close();
            (void)host_->hide(event.label());
        }
    }));
    await_report("settings", "listening");
    ASSERT_TRUE(host_->run_script("settings", "probe.showAndClose()"));
    pump_until("the close request", [&] { return !events.empty(); });
    pump_until("the settings window hidden", [&] { return !*host_->is_visible("settings"); });
    EXPECT_TRUE(host_->exists("settings"));
    EXPECT_EQ(events, std::vector{WindowEventKind::close_requested});

    // Without a handler that prevents it, the window goes and Destroyed follows.
    events.clear();
    ASSERT_TRUE(host_->create(probe("pair")));
    ASSERT_TRUE(
        host_->add_event_handler("pair", [&](WindowEvent& e) { events.push_back(e.kind()); }));
    await_report("pair", "listening");
    ASSERT_TRUE(host_->run_script("pair", "probe.showAndClose()"));
    pump_until("the pair window to go", [&] { return !host_->exists("pair"); });
    EXPECT_EQ(events, (std::vector{WindowEventKind::close_requested, WindowEventKind::destroyed}));
    keep_open = false;
    close_now("settings");
}

// The one probe window with TITLE, or none.
GtkWindow* probe_window(std::string_view title_wanted = "Probe") {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* it = toplevels; it; it = it->next) {
        auto* window = GTK_WINDOW(it->data);
        const char* title = gtk_window_get_title(window);
        if (title && std::string_view(title) == title_wanted) {
            found = window;
        }
    }
    g_list_free(toplevels);
    return found;
}

// The pixel at the view's top left corner as the view would draw it now (0xAARRGGBB).
std::uint32_t view_corner(GtkWindow* window) {
    GtkWidget* view = gtk_bin_get_child(GTK_BIN(window));
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(view, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, cairo_image_surface_get_data(surface), sizeof(pixel));
    cairo_surface_destroy(surface);
    return pixel;
}

// WebKit's helper processes this process started and that still run (not yet ended), by the
// name the kernel knows them by ("WebKitWebProces", "WebKitNetworkPr").
std::map<std::string, std::set<int>> helper_processes() {
    std::map<std::string, std::set<int>> found;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream children(task.path() / "children");
        for (int pid = 0; children >> pid;) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), {});
            auto open = text.find('(');
            auto close = text.rfind(')');
            if (open == std::string::npos || close == std::string::npos ||
                text.compare(close + 2, 1, "Z") == 0) {
                continue;
            }
            found[text.substr(open + 1, close - open - 1)].insert(pid);
        }
    }
    return found;
}

constexpr std::uint32_t kPageBackground = 0xFF2050A0;    // the probe page's
constexpr std::uint32_t kTintedBackground = 0xFFA02050;  // with "?tinted"

// Runs SHOW, then the main loop until WINDOW maps; the view's corner as the window mapped.
std::uint32_t corner_at_map(GtkWindow* window, const std::function<void()>& show) {
    std::optional<std::uint32_t> at_map;
    if (gtk_widget_get_mapped(GTK_WIDGET(window))) {
        return view_corner(window);
    }
    auto on_map = +[](GtkWidget* widget, gpointer data) {
        *static_cast<std::optional<std::uint32_t>*>(data) = view_corner(GTK_WINDOW(widget));
    };
    g_signal_connect(window, "map", G_CALLBACK(on_map), &at_map);
    show();
    if (!at_map && gtk_widget_get_mapped(GTK_WIDGET(window))) {
        at_map = view_corner(window);  // on screen already as SHOW returns
    }
    pump_until("the window to map", [&] { return at_map.has_value(); });
    g_signal_handlers_disconnect_by_data(window, &at_map);
    return *at_map;
}

TEST_F(GtkHostTest, AWindowMapsOnlyWithItsPageDrawn) {
    // Mapped before its view has drawn, a window shows what lies beneath it, then blank: the
    // page's background must be in the view the moment the window maps, however it was shown.
    struct Case {
        const char* what;
        const char* label;
        bool visible_at_creation;
        const char* show_script;  // run once the page listens; none: the host shows it
    };
    const Case cases[] = {
        {"shown at creation", "help", true, nullptr},
        {"shown by the host while its page loads", "pair", false, nullptr},
        {"shown by its page", "settings", false, "probe.show()"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reports_.clear();
        auto spec = probe(c.label);
        spec.visible = c.visible_at_creation;
        ASSERT_TRUE(host_->create(spec));
        auto at_map = corner_at_map(probe_window(), [&] {
            if (c.show_script) {
                await_report(c.label, "listening");
                ASSERT_TRUE(host_->run_script(c.label, c.show_script));
            } else if (!c.visible_at_creation) {
                ASSERT_TRUE(host_->show(c.label));
            }
            // A show that waits for the page counts as visible already.
            if (!c.show_script) {
                EXPECT_TRUE(*host_->is_visible(c.label));
            }
        });
        EXPECT_EQ(at_map, kPageBackground);
        close_now(c.label);
    }
}

// The pixel at the window's top left corner as the X server shows it the moment the window
// maps, before GTK has painted anything: without a compositing window manager, what the
// screen shows until the first paint, which may take a few frames on a busy machine.
std::uint32_t x_pixel_at_map(GtkWindow* window, const std::function<void()>& show) {
    std::optional<std::uint32_t> at_map;
    auto on_map = +[](GtkWidget* widget, gpointer data) {
        GdkWindow* gdk_window = gtk_widget_get_window(widget);
        Display* display = GDK_WINDOW_XDISPLAY(gdk_window);
        XSync(display, False);
        XImage* image =
            XGetImage(display, GDK_WINDOW_XID(gdk_window), 0, 0, 1, 1, AllPlanes, ZPixmap);
        *static_cast<std::optional<std::uint32_t>*>(data) =
            static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF);
        XDestroyImage(image);
    };
    g_signal_connect_after(window, "map", G_CALLBACK(on_map), &at_map);
    show();
    pump_until("the window to map", [&] { return at_map.has_value(); });
    g_signal_handlers_disconnect_by_data(window, &at_map);
    return *at_map;
}

TEST_F(GtkHostTest, TheScreenShowsThePagesColourBeforeTheFirstPaint) {
    ASSERT_TRUE(host_->create(probe("pair")));
    EXPECT_EQ(x_pixel_at_map(probe_window(), [] { ASSERT_TRUE(host_->show("pair")); }),
              kPageBackground & 0xFFFFFF);
    // Again when it is shown once more.
    ASSERT_TRUE(host_->hide("pair"));
    EXPECT_EQ(x_pixel_at_map(probe_window(), [] { ASSERT_TRUE(host_->show("pair")); }),
              kPageBackground & 0xFFFFFF);
    close_now("pair");
}

// A view shown again after it went to another page maps with that page drawn, not the one
// before.
TEST_F(GtkHostTest, AShowWaitsForTheViewsNewPage) {
    ASSERT_TRUE(host_->create(probe("pair")));
    await_report("pair", "listening");
    GtkWindow* window = probe_window();
    auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
    pump_until("the first page loaded", [&] { return !webkit_web_view_is_loading(view); });
    ASSERT_TRUE(host_->run_script("pair", "location.href = 'index.html?tinted'"));
    pump_until("the new load to start", [&] { return webkit_web_view_is_loading(view); });
    EXPECT_EQ(corner_at_map(window,
                            [&] {
                                ASSERT_TRUE(host_->show("pair"));
                                // The page that goes is not drawn for the show.
                                EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(view)));
                            }),
              kTintedBackground);
    close_now("pair");
}

// The page's show after its first fit reaches the host long after it was asked for on a busy
// machine: by then the user may have closed the window.
TEST_F(GtkHostTest, AWindowClosedBeforeItAppearedStaysClosed) {
    ASSERT_TRUE(host_->create(probe("settings")));
    bool keep_open = true;
    ASSERT_TRUE(host_->add_event_handler("settings", [&](WindowEvent& event) {
        if (event.kind() == WindowEventKind::close_requested && keep_open) {
            event.prevent_close();
            (void)host_->hide(event.label());
        }
    }));
    GtkWindow* window = probe_window();
    await_report("settings", "listening");
    ASSERT_TRUE(host_->show("settings"));  // as the shell's opener would, then closed at once
    ASSERT_TRUE(host_->close("settings"));
    ASSERT_TRUE(host_->run_script("settings", "probe.reveal()"));
    await_report("settings", "revealed");
    EXPECT_FALSE(*host_->is_visible("settings"));
    EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(window)));

    // Opened again, it shows.
    EXPECT_EQ(corner_at_map(window, [] { ASSERT_TRUE(host_->focus("settings")); }),
              kPageBackground);
    keep_open = false;
    close_now("settings");
}

// The single web process this test program's windows share.
int web_process() {
    auto running = helper_processes()["WebKitWebProces"];
    EXPECT_EQ(running.size(), 1U);
    return running.empty() ? 0 : *running.begin();
}

TEST_F(GtkHostTest, TheBoundShowsAWindowWhosePageDoesNotDraw) {
    host_.reset();
    start_host(std::chrono::milliseconds(300));
    testing::LogCapture log;
    ASSERT_TRUE(host_->create(probe("pair")));
    await_report("pair", "listening");
    GtkWindow* window = probe_window();
    // A web process that does nothing any more draws nothing.
    const int stopped = web_process();
    ASSERT_GT(stopped, 0);
    ASSERT_EQ(kill(stopped, SIGSTOP), 0);
    ASSERT_TRUE(host_->show("pair"));
    pump_until("the window to map", [&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
    kill(stopped, SIGCONT);
    EXPECT_EQ(log.with_message("page not drawn in time, window shown").size(), 1U);
    close_now("pair");
    host_.reset();
    start_host();
}

TEST_F(GtkHostTest, AWindowLoadsItsPageAgainOnceItsWebProcessEnded) {
    testing::LogCapture log;
    ASSERT_TRUE(host_->create(probe("settings")));  // hidden, as a closed settings window
    GtkWindow* settings = probe_window();
    auto help_spec = probe("help", "index.html?tinted");
    help_spec.title = "Probe help";
    help_spec.visible = true;
    ASSERT_TRUE(host_->create(help_spec));
    GtkWindow* help = probe_window("Probe help");
    // A web process that ended before the test ends it would leave the hidden page unloaded
    // until its next show, and the steps below would test nothing: say so, rather than wait.
    pump_until("both pages listening", [&] {
        return (find_report("settings", "listening") && find_report("help", "listening")) ||
               !log.with_message("web process ended").empty();
    });
    const auto early = log.with_message("web process ended");
    ASSERT_TRUE(early.empty()) << "the web process of "
                               << testing::LogCapture::field(early[0], "window").value_or("?")
                               << " ended before the test ended it: "
                               << testing::LogCapture::field(early[0], "reason").value_or("?");
    pump_until("the help window on screen",
               [&] { return gtk_widget_get_mapped(GTK_WIDGET(help)); });

    // Killed, as by the system when memory runs short.
    reports_.clear();
    const int killed = web_process();
    ASSERT_GT(killed, 0);
    ASSERT_EQ(kill(killed, SIGKILL), 0);
    // The window on screen loads its page at once, and draws it.
    await_report("help", "listening");
    EXPECT_EQ(log.with_message("web process ended").size(), 2U);
    pump_until("the help page drawn again", [&] { return view_corner(help) == kTintedBackground; });
    EXPECT_EQ(find_report("settings", "first script"), nullptr);  // hidden: not yet

    // The hidden one when it is shown, and it maps with its page drawn.
    EXPECT_EQ(corner_at_map(settings, [] { ASSERT_TRUE(host_->focus("settings")); }),
              kPageBackground);
    await_report("settings", "listening");
    close_now("help");
    close_now("settings");
}

TEST_F(GtkHostTest, SetSizeChangesTheContentArea) {
    ASSERT_TRUE(host_->create(probe("wizard")));
    await_report("wizard", "listening");
    GtkWindow* window = probe_window();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(host_->show("wizard"));
    // On screen first: a page first laid out at the new size sees no resize.
    pump_until("the window on screen", [&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
    ASSERT_TRUE(host_->run_script("wizard", "probe.setSize(600, 500)"));
    await_report("wizard", "size set");
    pump_until("the page resized to 600 x 500", [&] {
        for (const auto& r : reports_) {
            if (r.window == "wizard" && r.fields.value("what", "") == "resized" &&
                r.fields["width"] == 600 && r.fields["height"] == 500) {
                return true;
            }
        }
        return false;
    });
    ASSERT_TRUE(host_->run_script("wizard", "probe.monitor()"));
    auto geometry = await_report("wizard", "geometry");
    EXPECT_EQ(geometry["size"]["width"], 600);
    EXPECT_EQ(geometry["size"]["height"], 500);
    EXPECT_TRUE(geometry["monitor"]["workArea"].contains("size"));
    close_now("wizard");
}

GtkMessageDialog* find_message_dialog() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkMessageDialog* found = nullptr;
    for (GList* it = toplevels; it; it = it->next) {
        if (GTK_IS_MESSAGE_DIALOG(it->data)) {
            found = GTK_MESSAGE_DIALOG(it->data);
        }
    }
    g_list_free(toplevels);
    return found;
}

std::string button_label(GtkDialog* dialog, int response) {
    return gtk_button_get_label(GTK_BUTTON(gtk_dialog_get_widget_for_response(dialog, response)));
}

TEST_F(GtkHostTest, AskShowsTheMessageAsGivenWithOurButtons) {
    ASSERT_TRUE(host_->create(probe("wizard")));
    await_report("wizard", "listening");
    ASSERT_TRUE(host_->run_script("wizard", "probe.dialog()"));
    GtkMessageDialog* dialog = nullptr;
    pump_until("the message dialog", [&] { return (dialog = find_message_dialog()) != nullptr; });

    gchar* raw_text = nullptr;
    GtkMessageType type{};
    g_object_get(dialog, "text", &raw_text, "message-type", &type, nullptr);
    GCharPtr text(raw_text);
    EXPECT_STREQ(text.get(), "Keep %s%n\n\nthe empty line");
    EXPECT_EQ(type, GTK_MESSAGE_WARNING);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Question");
    EXPECT_EQ(button_label(GTK_DIALOG(dialog), GTK_RESPONSE_OK), "Yes, keep");
    EXPECT_EQ(button_label(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL), "No");

    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    EXPECT_EQ(await_report("wizard", "dialog")["ok"], true);
    close_now("wizard");
}

TEST_F(GtkHostTest, AMessageWithoutACancelLabelHasOnlyOk) {
    std::optional<bool> answer;
    host_->ask(platform::AskDialog{"Marvolin", "Up to date.", platform::MessageKind::info, "OK", "",
                                   std::nullopt},
               [&](bool ok) { answer = ok; });
    GtkMessageDialog* dialog = nullptr;
    pump_until("the message dialog", [&] { return (dialog = find_message_dialog()) != nullptr; });
    EXPECT_EQ(button_label(GTK_DIALOG(dialog), GTK_RESPONSE_OK), "OK");
    EXPECT_EQ(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL), nullptr);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    pump_until("the answer", [&] { return answer.has_value(); });
    EXPECT_EQ(answer, true);
}

TEST_F(GtkHostTest, AnIconThatDoesNotDecodeBuildsNoWindow) {
    auto broken = probe("settings");
    broken.icon_png = {0x89, 'P', 'N', 'G'};
    EXPECT_EQ(host_->create(std::move(broken)).error().kind, platform::WindowErrorKind::bad_icon);
    EXPECT_FALSE(host_->exists("settings"));
}

TEST_F(GtkHostTest, LinksForNewWindowsGoToTheDesktopNeverToAWebView) {
    ASSERT_TRUE(host_->create(probe("settings")));
    await_report("settings", "listening");
    auto opened_before = opener_->opened_urls().size();
    ASSERT_TRUE(host_->run_script("settings", "probe.openWindow('index.html')"));
    EXPECT_EQ(await_report("settings", "window.open")["result"], "null");
    ASSERT_TRUE(
        host_->run_script("settings", "probe.clickLink('https://example.org/a', '_blank')"));
    pump_until("the link at the opener",
               [&] { return opener_->opened_urls().size() > opened_before; });
    EXPECT_EQ(opener_->opened_urls().back(), "https://example.org/a");
    close_now("settings");
}

TEST_F(GtkHostTest, AFilteredWindowHandsOnlyWebAndMailLinksOn) {
    testing::LogCapture log;
    std::vector<std::string> asked;
    auto spec = probe("help");
    spec.navigation_filter = [&](std::string_view url) {
        if (platform::is_own_page(url)) {
            return NavigationDecision::allow;
        }
        asked.emplace_back(url);
        return NavigationDecision::refuse;
    };
    ASSERT_TRUE(host_->create(std::move(spec)));
    await_report("help", "listening");
    // In this order, in the window and for new ones; the mail link comes last. (WebKit itself
    // stops a file: link from our scheme's pages before anyone is asked.)
    for (const auto* script :
         {"probe.clickLink('file:///etc/passwd')",
          "probe.clickLink('smb://server/share', '_blank')",
          "probe.clickLink('ftp://example.org/x')", "probe.clickLink('https://example.org/help')",
          "probe.clickLink('mailto:help@example.org', '_blank')"}) {
        ASSERT_TRUE(host_->run_script("help", script));
    }
    pump_until("the mail link at the filter",
               [&] { return !asked.empty() && asked.back() == "mailto:help@example.org"; });
    EXPECT_EQ(asked,
              (std::vector<std::string>{"https://example.org/help", "mailto:help@example.org"}));
    std::vector<std::string> refused;
    for (const auto& r : log.with_message("outside link refused")) {
        EXPECT_EQ(r.level, log::Level::warn);
        EXPECT_EQ(r.target, "marvolin_desktop_lib::host");
        refused.push_back(testing::LogCapture::field(r, "url").value_or(""));
    }
    EXPECT_EQ(refused, (std::vector<std::string>{"smb://server/share", "ftp://example.org/x"}));
    close_now("help");
}

TEST_F(GtkHostTest, WindowsShareOneWebProcessThatEndsWithTheLastWindow) {
    ASSERT_TRUE(host_->create(probe("pair")));
    await_report("pair", "listening");
    auto first = helper_processes()["WebKitWebProces"];
    ASSERT_FALSE(first.empty());

    // Another window, another kind of page: no web process is started for it.
    ASSERT_TRUE(host_->create(probe("help", "help/help-en.html?start=start")));
    await_report("help", "help script ran");
    auto both = helper_processes();
    for (int pid : both["WebKitWebProces"]) {
        EXPECT_TRUE(first.contains(pid)) << "web process " << pid << " started for the second";
    }

    close_now("help");
    close_now("pair");
    pump_until("the web and network processes to end", [] {
        auto running = helper_processes();
        return running["WebKitWebProces"].empty() && running["WebKitNetworkPr"].empty();
    });
}

TEST_F(GtkHostTest, WorkFromOtherThreadsIsPostedToTheMainThread) {
    ASSERT_TRUE(host_->create(probe("pair")));
    await_report("pair", "listening");
    std::thread worker([] {
        // Neither call waits for the main thread, which is not running its loop meanwhile.
        host_->emit("ping", json::Json{{"from", "worker"}});
        EXPECT_TRUE(host_->create(probe("wizard")));
        EXPECT_EQ(host_->create(probe("wizard")).error().kind,
                  platform::WindowErrorKind::label_taken);
    });
    worker.join();
    EXPECT_EQ(await_report("pair", "event")["payload"], (json::Json{{"from", "worker"}}));
    EXPECT_EQ(await_report("wizard", "first script")["label"], "wizard");
    close_now("wizard");
    close_now("pair");
}

// A second opener on the main thread finds the window another thread's create reserved but
// not built yet: its calls run after the build instead of missing the window. Once from the
// test's own thread, once from a job the main loop runs ahead of the build (and so holds the
// main context meanwhile, as the program's main thread does).
TEST_F(GtkHostTest, MainThreadCallsForAWindowStillBeingBuiltRunAfterTheBuild) {
    std::thread worker([] { EXPECT_TRUE(host_->create(probe("settings"))); });
    worker.join();
    EXPECT_TRUE(host_->show("settings"));
    pump_until("the settings window shown", [] { return *host_->is_visible("settings"); });
    close_now("settings");

    std::thread again([] { EXPECT_TRUE(host_->create(probe("settings"))); });
    again.join();
    bool shown = false;
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer result) {
            *static_cast<bool*>(result) = host_->show("settings").has_value();
            return G_SOURCE_REMOVE;
        },
        &shown, nullptr);
    pump_until("the settings window shown from the main loop",
               [] { return *host_->is_visible("settings"); });
    EXPECT_TRUE(shown);
    close_now("settings");
}

// A loopback page that is not ours: it tries its bridge and writes what came back to the
// console, which the host logs.
class RemotePage {
public:
    RemotePage() {
        service_ = g_socket_service_new();
        port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
        g_signal_connect(service_, "incoming",
                         G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*,
                                        gpointer) -> gboolean {
                             static const char kPage[] =
                                 "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                                 "<script>Promise.allSettled([HostBridge.core.invoke('report'),"
                                 "HostBridge.app.getVersion()]).then((r) => console.log("
                                 "'remote: ' + r.map((x) => x.status + ' ' + (x.reason || x.value))"
                                 ".join(', ')));</script>";
                             char buffer[4096];
                             auto* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
                             auto* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
                             g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
                             g_output_stream_write_all(out, kPage, sizeof kPage - 1, nullptr,
                                                       nullptr, nullptr);
                             g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
                             return TRUE;
                         }),
                         nullptr);
    }
    ~RemotePage() {
        g_socket_service_stop(service_);
        g_object_unref(service_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    GSocketService* service_;
    guint16 port_;
};

TEST_F(GtkHostTest, ARemotePageIsRefusedEveryCommand) {
    testing::LogCapture log;
    RemotePage remote;
    auto spec = probe("wizard");
    spec.navigation_filter = [](std::string_view) { return NavigationDecision::allow; };
    ASSERT_TRUE(host_->create(std::move(spec)));
    await_report("wizard", "listening");
    ASSERT_TRUE(host_->run_script("wizard", "location.href = '" + remote.url() + "'"));
    std::string seen;
    pump_until("the remote page's console line", [&] {
        for (const auto& r : log.with_message("page console")) {
            auto message = testing::LogCapture::field(r, "message").value_or("");
            if (message.find("remote: ") != std::string::npos) {
                seen = message;
                return true;
            }
        }
        return false;
    });
    EXPECT_NE(seen.find("rejected Command report not allowed by ACL, rejected Command "
                        "plugin:app|version not allowed by ACL"),
              std::string::npos)
        << seen;
    // The remote page's report carried no fields: none reached the command handler.
    for (const auto& r : reports_) {
        EXPECT_TRUE(r.fields.contains("what")) << r.fields.dump();
    }
    close_now("wizard");
}

TEST_F(GtkHostTest, WindowsWithoutAFilterStayOnOurPages) {
    testing::LogCapture log;
    RemotePage remote;
    ASSERT_TRUE(host_->create(probe("pair")));
    await_report("pair", "listening");
    ASSERT_TRUE(host_->run_script("pair", "location.href = '" + remote.url() + "'"));
    pump_until("the refused navigation",
               [&] { return !log.with_message("navigation refused").empty(); });
    ASSERT_TRUE(
        host_->run_script("pair", "HostBridge.core.invoke('report', {what: 'still here'})"));
    await_report("pair", "still here");
    close_now("pair");
}

}  // namespace
}  // namespace marvolin::desktop::host

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
