// Windows on GTK3 with one WebKit view each. Every page comes from the "marvolin" scheme; the
// page bridge reaches the host through one script-message handler with reply, and events go
// back through scripts evaluated in the page.
//
// A tray program shows a few small pages of its own now and then, so the engine is kept small:
// every view lives in one web process, the web context (and with it the network process) exists
// only while a window does, pages are drawn without GPU compositing (which on a machine without
// a GPU runs on a software rasteriser, slow to start and large), and the engine keeps no browser
// caches.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "host/bridge_dispatch.hpp"
#include "host/bridge_script.hpp"
#include "host/dialogs.hpp"
#include "host/gobject_ptr.hpp"
#include "host/gtk_show_steps.hpp"
#include "host/gtk_window.hpp"
#include "host/main_thread_check.hpp"
#include "host/outside_link.hpp"
#include "host/window_geometry.hpp"
#include "host/window_host_factory.hpp"
#include "log_targets.hpp"
#include "support/log.hpp"

namespace marvolin::desktop::host {

namespace {

using platform::NavigationDecision;
using platform::WindowError;
using platform::WindowErrorKind;
using platform::WindowEvent;
using platform::WindowEventKind;
using platform::WindowResult;

// Pages reach these two as entries of window.webkit.messageHandlers. The same names are the detail
// part of the signals connected in add_content_manager, so registration and connection must use
// the same constant or messages arrive nowhere.
constexpr const char* kBridgeHandler = "marvolin";
constexpr const char* kConsoleHandler = "marvolinConsole";
// Beyond a third of this the web and network processes release caches, beyond half of it
// whatever they can; our pages need far less.
constexpr guint kMemoryLimitMiB = 150;
// How often a process compares its memory use with the thresholds.
constexpr gdouble kMemoryPollSeconds = 10;

WindowError no_such_window(std::string_view label) {
    return WindowError{WindowErrorKind::no_such_window,
                       "no window with the label " + std::string(label)};
}

// Decodes the PNG icon; a null pixbuf when there is none.
WindowResult<GObjectPtr<GdkPixbuf>> decode_icon(const std::vector<std::uint8_t>& png) {
    if (png.empty()) {
        return GObjectPtr<GdkPixbuf>{};
    }
    // Naming the type keeps the loader from guessing: data in another picture format fails here
    // instead of being decoded.
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    GError* error = nullptr;
    // Closing the loader is part of decoding: it tells the loader that no more data follows, so a
    // truncated picture is reported here. The error may still be null, for instance when no loader
    // could be made, hence the fixed text below.
    if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &error) ||
        !gdk_pixbuf_loader_close(loader.get(), &error)) {
        std::string message = error ? error->message : "the icon is no PNG picture";
        if (error) {
            g_error_free(error);
        }
        return fail(WindowError{WindowErrorKind::bad_icon, "window icon: " + message});
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    // The loader owns the pixbuf it returns, so it needs a reference of its own to outlive the
    // loader at the end of this function.
    g_object_ref(pixbuf);
    return GObjectPtr<GdkPixbuf>(pixbuf);
}

// No process is ever killed for its size (kill threshold 0): a hidden settings page keeps its
// state.
std::unique_ptr<WebKitMemoryPressureSettings, void (*)(WebKitMemoryPressureSettings*)>
memory_pressure_settings() {
    std::unique_ptr<WebKitMemoryPressureSettings, void (*)(WebKitMemoryPressureSettings*)> pressure(
        webkit_memory_pressure_settings_new(), webkit_memory_pressure_settings_free);
    webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kMemoryLimitMiB);
    // With the limit of 150 MiB this is 49.5 MiB, and the strict threshold below is 75 MiB. The
    // conservative one has to stay the smaller of the two.
    webkit_memory_pressure_settings_set_conservative_threshold(pressure.get(), 0.33);
    webkit_memory_pressure_settings_set_strict_threshold(pressure.get(), 0.5);
    webkit_memory_pressure_settings_set_kill_threshold(pressure.get(), 0);
    webkit_memory_pressure_settings_set_poll_interval(pressure.get(), kMemoryPollSeconds);
    return pressure;
}

// One settings object serves all views that exist at a time: no developer tools, no console text
// on stdout, no windows opened by script alone and no GPU compositing.
GObjectPtr<WebKitSettings> view_settings() {
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

}  // namespace

// Public calls may come from other threads, while GTK and WebKit run on the main thread. A call on
// the main thread normally runs at once; from elsewhere it is posted, holding the host weakly. The
// window records are therefore main-thread data, and a small mutex-guarded map of labels and
// visibility answers the questions other threads ask. The host must be owned by a shared_ptr,
// because posted jobs and bridge replies find it through weak_from_this.
class GtkHost final : public platform::WindowHost, public std::enable_shared_from_this<GtkHost> {
public:
    explicit GtkHost(HostSettings settings);
    ~GtkHost() override;

    WindowResult<> create(platform::WindowSpec spec) override;
    bool exists(std::string_view label) const override;
    WindowResult<bool> is_visible(std::string_view label) const override;
    WindowResult<> show(std::string_view label) override;
    WindowResult<> hide(std::string_view label) override;
    WindowResult<> unminimize(std::string_view label) override;
    WindowResult<> focus(std::string_view label) override;
    WindowResult<> close(std::string_view label) override;
    WindowResult<> run_script(std::string_view label, std::string script) override;
    WindowResult<> add_event_handler(std::string_view label,
                                     platform::WindowEventHandler handler) override;
    void emit(std::string_view event, const json::Json& payload) override;
    void pick_folder(platform::FolderDialog dialog,
                     std::function<void(std::optional<std::string>)> done) override;
    void ask(platform::AskDialog dialog, std::function<void(bool)> done) override;
    platform::Opener& opener() override { return *settings_.opener; }

    // GTK callbacks, on the main thread.
    void serve(WebKitURISchemeRequest* request);
    void on_bridge_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply);
    bool on_policy(Window& window, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
    bool on_delete(Window& window);
    void on_destroyed(Window& window);
    void on_visibility(Window& window);
    void on_web_process_ended(Window& window, WebKitWebProcessTerminationReason reason);

    // Shows the window (and with FOCUS brings it to the front) once its page is drawn.
    void reveal(Window& window, WindowShow::From from, bool focus);
    void conceal(Window& window);
    void offer_activation_token(std::string token) override;

    bool on_main_thread() const { return main_thread_.on_main_thread(); }
    void post(std::function<void()> job);
    void request_close(Window& window);
    // Main thread only. The pointer is good until the window is destroyed, so code that runs later
    // keeps the label and looks it up again.
    Window* find(std::string_view label);

private:
    // Runs JOB on the window now (main thread) or later (posted); fails only for a label
    // that names no window.
    WindowResult<> with_window(std::string_view label, std::function<void(Window&)> job);
    // Runs JOB now on the main thread, else posts it; a posted job is dropped with the host.
    void on_main(std::function<void()> job);
    // The web context and the views' settings, made for the first window after none (the
    // settings load the GL driver to learn what it could do).
    WebKitWebContext* context();
    void build(platform::WindowSpec spec, GObjectPtr<GdkPixbuf> icon);
    void add_content_manager(Window& window);
    void add_view(Window& window);
    void add_toplevel(Window& window, const platform::WindowSpec& spec,
                      const GObjectPtr<GdkPixbuf>& icon);
    void fire(Window& window, WindowEvent& event);
    void eval(Window& window, const std::string& script);
    void publish_visibility(const Window& window);

    // Holds the page source, the opener, the main thread's queue and the scripts for the pages; it
    // is kept for the host's whole life because each new window and request reads from it.
    HostSettings settings_;
    MainThreadCheck main_thread_;
    // While a window exists.
    GObjectPtr<WebKitWebContext> context_;
    // Made and dropped together with the context; add_view relies on context() having filled it.
    GObjectPtr<WebKitSettings> view_settings_;
    // Owns the records. Signal handlers carry raw pointers to them, so a record may be freed only
    // after its handlers are disconnected.
    std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;  // main thread only
    // What other threads may ask: the labels that exist (or are being built), and whether
    // each is visible.
    mutable std::mutex mutex_;
    // A label enters here in create, before its window is built, and leaves in on_destroyed. It
    // can thus hold a label that the window map does not have yet.
    std::map<std::string, bool, std::less<>> visible_;
    // The show steps of the windows hold a reference to this string, so a token used by one window
    // is gone for the others too.
    std::string activation_token_;  // main thread only
};

GtkHost::GtkHost(HostSettings settings) : settings_(std::move(settings)) {
    // For the network processes started from here on, which are all of ours.
    webkit_website_data_manager_set_memory_pressure_settings(memory_pressure_settings().get());
    if (const auto& icon = settings_.default_window_icon; icon && !icon->rgba.empty()) {
        // The pixels are static data of the program: the picture only points at them.
        GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(
            icon->rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
            static_cast<int>(icon->height), static_cast<int>(icon->width) * 4, nullptr, nullptr));
        // GTK takes its own reference, so the local handle may go. The row length given above is
        // four bytes a pixel: an icon 32 pixels wide has rows of 128 bytes.
        gtk_window_set_default_icon(pixbuf.get());
    }
}

GtkHost::~GtkHost() {
    // The windows' signal handlers point at this host: take them down first.
    for (auto& [label, window] : windows_) {
        // The show logic refers to the steps, so it goes before them. Destroying the steps also
        // cancels a running draw and the timeout, whose callbacks point at the steps and the
        // window.
        window->show.reset();
        window->show_steps.reset();
        g_signal_handlers_disconnect_by_data(window->window, window.get());
        g_signal_handlers_disconnect_by_data(window->view, window.get());
        g_signal_handlers_disconnect_by_data(window->content.get(), window.get());
        // With the handlers gone this does not reach on_destroyed, which would erase from the map
        // this loop walks. Windows taken down with the host therefore send no destroyed event.
        gtk_widget_destroy(GTK_WIDGET(window->window));
    }
}

void GtkHost::post(std::function<void()> job) {
    settings_.main_thread->post(std::move(job));
}

void GtkHost::on_main(std::function<void()> job) {
    if (on_main_thread()) {
        job();
        return;
    }
    post([weak = weak_from_this(), job = std::move(job)] {
        // The lock keeps the host alive while the job runs, so jobs given to on_main may capture a
        // plain this.
        if (auto self = weak.lock()) {
            job();
        }
    });
}

Window* GtkHost::find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

// Success means that the job ran or was queued, not that it had an effect. On the main thread a
// built window is served at once; otherwise the label decides between an error and a posted job.
// The job runs at most once, so it may move out of its captures.
WindowResult<> GtkHost::with_window(std::string_view label, std::function<void(Window&)> job) {
    if (on_main_thread()) {
        if (Window* window = find(label)) {
            job(*window);
            return {};
        }
    }
    // Off the main thread, or on it for a window whose build another thread posted and that
    // has not run yet: the job goes behind the build.
    if (!exists(label)) {
        return fail(no_such_window(label));
    }
    // The label is copied because the caller's view may be gone when the job runs.
    post([weak = weak_from_this(), label = std::string(label), job = std::move(job)] {
        if (auto self = weak.lock()) {
            // The window may have been closed while the job was queued; the job is then dropped in
            // silence.
            if (Window* window = self->find(label)) {
                job(*window);
            }
        }
    });
    return {};
}

// Also true for a window that is reserved by create but not built yet, which with_window needs to
// tell a late build from an unknown label.
bool GtkHost::exists(std::string_view label) const {
    std::lock_guard lock(mutex_);
    return visible_.contains(label);
}

// Answers from the guarded map without touching GTK, so it works on other threads. The value is
// the one last published and may lag behind jobs still in the queue.
WindowResult<bool> GtkHost::is_visible(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = visible_.find(label);
    if (it == visible_.end()) {
        return fail(no_such_window(label));
    }
    return it->second;
}

// Errors that the caller can act on, a bad icon or a taken label, are found here on the calling
// thread. The build itself may run later and reports nothing back.
WindowResult<> GtkHost::create(platform::WindowSpec spec) {
    // Decoded before the label is reserved, so that a bad icon leaves no label behind without a
    // window.
    auto icon = decode_icon(spec.icon_png);
    if (!icon) {
        return fail(icon.error());
    }
    {
        std::lock_guard lock(mutex_);
        // Test and reservation are one step under the lock: of two threads creating the same
        // label, one gets it and the other gets label_taken, even if no window is built yet. False
        // is the visibility until the first publish.
        if (!visible_.try_emplace(spec.label, false).second) {
            return fail(WindowError{WindowErrorKind::label_taken,
                                    "a window with the label " + spec.label + " exists"});
        }
    }
    if (on_main_thread()) {
        build(std::move(spec), std::move(*icon));
    } else {
        // The job is stored in a std::function, which must be copyable, while the icon handle can
        // only be moved. The shared_ptr around it makes the lambda copyable.
        auto shared_icon = std::make_shared<GObjectPtr<GdkPixbuf>>(std::move(*icon));
        post([weak = weak_from_this(), spec = std::move(spec), shared_icon]() mutable {
            if (auto self = weak.lock()) {
                self->build(std::move(spec), std::move(*shared_icon));
            }
        });
    }
    return {};
}

// Returns the living context or makes a new one together with the view settings. on_destroyed
// drops both with the last window, so the scheme and its security flags are set up again each time
// a first window is built.
WebKitWebContext* GtkHost::context() {
    if (context_) {
        return context_.get();
    }
    // Nothing of the pages is kept between runs: no cookies, storage or caches on disk.
    GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
    // The data manager and the memory settings can be given only while the context is constructed,
    // hence g_object_new with properties. The temporary settings live until the end of this
    // statement.
    context_.reset(WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                   data.get(), "memory-pressure-settings",
                                                   memory_pressure_settings().get(), nullptr)));
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    std::string scheme(platform::kPageScheme);
    // The callback gets the bare host pointer.
    webkit_web_context_register_uri_scheme(
        context_.get(), scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
            static_cast<GtkHost*>(self)->serve(request);
        },
        this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context_.get());
    // Secure lets pages of the scheme use what the engine keeps for secure origins and avoids
    // mixed-content treatment; the CORS flag on the next line lets them make cross-origin requests
    // to the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    view_settings_ = view_settings();
    return context_.get();
}

// The page's side of the bridge: the injected scripts and the two message handlers.
void GtkHost::add_content_manager(Window& window) {
    Window* w = &window;
    w->content.reset(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(w->content.get(),
                                                                           kBridgeHandler, nullptr);
    webkit_user_content_manager_register_script_message_handler(w->content.get(), kConsoleHandler);
    auto script_text = bridge_user_script(w->label, settings_.page_scripts);
    // Injected into the top frame alone, so a frame inside the page does not get the bridge
    // script. Document start puts it ahead of the page's own scripts.
    WebKitUserScript* script =
        webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(w->content.get(), script);
    // The content manager holds its own reference after the add.
    webkit_user_script_unref(script);
    g_signal_connect(w->content.get(),
                     (std::string("script-message-with-reply-received::") + kBridgeHandler).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                         auto* win = static_cast<Window*>(data);
                         win->host->on_bridge_message(*win, value, reply);
                         // True tells WebKit that the message is taken, and the reply may then be
                         // sent after this handler has returned.
                         return TRUE;
                     }),
                     w);
    g_signal_connect(
        w->content.get(), (std::string("script-message-received::") + kConsoleHandler).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
            auto* win = static_cast<Window*>(data);
            // Whatever value the page sent is turned into text, and the result may be null, which
            // is logged as an empty message.
            GCharPtr text(jsc_value_to_string(webkit_javascript_result_get_js_value(result)));
            log::debug(log_target::host, "page console",
                       {log::text("window", win->label),
                        log::display("message", text.get() ? text.get() : "")});
        }),
        w);
}

namespace {

// The one place a web view is made. The engine keeps a few small objects of its own for every
// view it builds, even one destroyed at once; the leak checks pass over them by this frame.
[[gnu::noinline]] WebKitWebView* build_web_view(const char* relation, gpointer relative,
                                                WebKitSettings* settings,
                                                WebKitUserContentManager* content) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, relation, relative, "settings",
                                        settings, "user-content-manager", content, nullptr));
}

}  // namespace

// Needs the content manager to be made already, since it is passed in when the view is
// constructed, and must run before the window enters the map.
void GtkHost::add_view(Window& window) {
    Window* w = &window;
    // A view related to a living one goes into that one's web process (and context); the first
    // view starts it.
    WebKitWebContext* context = this->context();  // before the settings it makes
    const char* relation = "web-context";
    gpointer relative = context;
    // With two windows open, the third view is related to the view of the first label in map
    // order. Which one is picked does not matter, as they all share one process.
    if (!windows_.empty()) {
        relation = "related-view";
        relative = windows_.begin()->second->view;
    }
    w->view = build_web_view(relation, relative, view_settings_.get(), w->content.get());
    // Asked before a navigation or a new window goes ahead. A true result says that on_policy has
    // decided; false leaves the decision to WebKit's default.
    g_signal_connect(w->view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                         auto* win = static_cast<Window*>(data);
                         return win->host->on_policy(*win, decision, type);
                     }),
                     w);
    g_signal_connect(w->view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         auto* win = static_cast<Window*>(data);
                         // Only start and finish matter to the show logic; the redirected and
                         // committed stages in between are passed over.
                         if (event == WEBKIT_LOAD_STARTED) {
                             win->show->load_started();
                         } else if (event == WEBKIT_LOAD_FINISHED) {
                             win->show->load_finished();
                         }
                     }),
                     w);
    // Killed, say for memory, the web process takes every page of ours with it.
    g_signal_connect(
        w->view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            auto* win = static_cast<Window*>(data);
            win->host->on_web_process_ended(*win, reason);
        }),
        w);
    // A page never gets a second web view: links for new windows are handled in decide-policy.
    g_signal_connect(w->view, "create",
                     G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*,
                                    gpointer) -> GtkWidget* { return nullptr; }),
                     nullptr);
}

// Builds the toplevel around the view made by add_view and leaves it hidden; going on screen is up
// to the show steps. All handlers get the record as their data, which is also the key by which
// they are disconnected later.
void GtkHost::add_toplevel(Window& window, const platform::WindowSpec& spec,
                           const GObjectPtr<GdkPixbuf>& icon) {
    Window* w = &window;
    w->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(w->window, spec.title.c_str());
    gtk_window_set_default_size(w->window, static_cast<gint>(spec.inner_size.width),
                                static_cast<gint>(spec.inner_size.height));
    // The minimum is set on the view and not on the window, so it holds for the page's area,
    // whatever the window adds around it.
    gtk_widget_set_size_request(GTK_WIDGET(w->view), static_cast<gint>(spec.min_inner_size.width),
                                static_cast<gint>(spec.min_inner_size.height));
    gtk_window_set_resizable(w->window, TRUE);
    if (icon) {
        gtk_window_set_icon(w->window, icon.get());
    }
    if (spec.centred) {
        // GTK applies this when the window is mapped.
        gtk_window_set_position(w->window, GTK_WIN_POS_CENTER);
        w->centre_pending = true;
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
    // Showing a toplevel later does not show its children, so the view is made visible now; it
    // stays off screen as long as its window is hidden.
    gtk_widget_show(GTK_WIDGET(w->view));
    g_signal_connect(w->window, "delete-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto* win = static_cast<Window*>(data);
                         // True stops GTK's default action and keeps the window; false lets GTK
                         // destroy it, which leads to on_destroyed.
                         return win->host->on_delete(*win);
                     }),
                     w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto* win = static_cast<Window*>(data);
                         win->host->on_destroyed(*win);
                     }),
                     w);
    g_signal_connect(w->window, "notify::visible",
                     G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                         auto* win = static_cast<Window*>(data);
                         win->host->on_visibility(*win);
                     }),
                     w);
    // Clears the mark at the first mapping. Later mappings find it already false.
    g_signal_connect(w->window, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         static_cast<Window*>(data)->centre_pending = false;
                     }),
                     w);
}

// Main thread only, with the label already reserved by create. The order matters: the content
// manager goes into the view, the view goes into the toplevel, and the page is loaded last, when
// every signal handler is in place.
void GtkHost::build(platform::WindowSpec spec, GObjectPtr<GdkPixbuf> icon) {
    auto window = std::make_unique<Window>();
    Window* w = window.get();
    w->host = this;
    w->label = spec.label;
    w->inner_size = spec.inner_size;
    w->filter = std::move(spec.navigation_filter);
    w->page_uri = std::string(platform::kPageOrigin) + spec.page;
    // The steps keep references to the record and to the shared token, and the show logic refers
    // to the steps. The record sits on the heap, so its address stays the same when the pointer
    // moves into the map below.
    w->show_steps = std::make_unique<GtkShowSteps>(*w, settings_.show_bound, activation_token_);
    w->show = std::make_unique<WindowShow>(*w->show_steps);
    add_content_manager(*w);
    add_view(*w);
    add_toplevel(*w, spec, icon);

    // Entered only after add_view, which takes a non-empty map as a sign that another view exists.
    // Were the new record there earlier, the first window could be related to its own view, still
    // null.
    windows_.emplace(w->label, std::move(window));
    lay_out_hidden(*w);
    if (spec.visible) {
        // Asked for before the load starts, so the show logic knows that the window is wanted when
        // the first load signal arrives. The window is not brought to the front.
        reveal(*w, WindowShow::From::shell, false);
    }
    webkit_web_view_load_uri(w->view, w->page_uri.c_str());
}

// Copies the visibility into the map that other threads read. A label no longer there is left out,
// so a late call cannot bring back a destroyed window.
void GtkHost::publish_visibility(const Window& window) {
    std::lock_guard lock(mutex_);
    if (auto it = visible_.find(window.label); it != visible_.end()) {
        // A window whose show still waits for its page counts as visible: is_visible answers true
        // right after a show, although nothing is on screen yet.
        it->second = (window.show && window.show->pending()) ||
                     gtk_widget_get_visible(GTK_WIDGET(window.window));
    }
}

void GtkHost::on_visibility(Window& window) {
    publish_visibility(window);
}

void GtkHost::reveal(Window& window, WindowShow::From from, bool focus) {
    window.show->show(from, focus);
    // Needed besides the notify::visible handler, because a show that begins to wait changes the
    // answer without changing the GTK widget.
    publish_visibility(window);
}

void GtkHost::conceal(Window& window) {
    window.show->hide();
    // Hiding a window that was only waiting to be shown changes no widget property, so no signal
    // would publish the new answer.
    publish_visibility(window);
}

// Each view has its own termination signal, so when the shared process ends this runs for the
// windows one by one.
void GtkHost::on_web_process_ended(Window& window, WebKitWebProcessTerminationReason reason) {
    log::warn(
        log_target::host, "web process ended",
        {log::text("window", window.label),
         log::text("reason", reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                             : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit"
                                                                                  : "ended")});
    // The show logic decides what follows, which may alter whether a show is pending; the
    // visibility is published again for that reason.
    window.show->web_process_ended();
    publish_visibility(window);
}

void GtkHost::offer_activation_token(std::string token) {
    // Replaces a token not used yet. It is set on the main thread because present reads and clears
    // it there.
    on_main([this, token = std::move(token)]() mutable { activation_token_ = std::move(token); });
}

void GtkHost::fire(Window& window, WindowEvent& event) {
    // A handler may close or hide the window: run a copy of the list.
    auto handlers = window.handlers;
    // The event is passed by reference and is the same object for all handlers, so one of them can
    // mark the close as prevented and the later ones see that mark.
    for (auto& handler : handlers) {
        handler(event);
    }
}

// Asks the handlers whether the window may close, and returns true if one of them prevented it.
// Both ways of closing come through here: the window frame's delete event and request_close.
bool GtkHost::on_delete(Window& window) {
    WindowEvent event(WindowEventKind::close_requested, window.label);
    fire(window, event);
    return event.close_prevented();
}

// The program's own close. gtk_widget_destroy sends no delete event, so the handlers are asked
// explicitly first, and a prevented close leaves the window as it is.
void GtkHost::request_close(Window& window) {
    if (!on_delete(window)) {
        gtk_widget_destroy(GTK_WIDGET(window.window));
    }
}

// The one way out for a window while the host lives. It removes the record from both maps, cuts
// all callbacks into it, drops the engine when no window is left, and tells the handlers last.
void GtkHost::on_destroyed(Window& window) {
    auto it = windows_.find(window.label);
    if (it == windows_.end()) {
        return;
    }
    // The reference passed in points into this record, so it is moved out before the map entry is
    // erased and lives until the end of the function.
    auto owned = std::move(it->second);
    windows_.erase(it);
    // Same order as in the host's destructor: the show logic first, then the steps it refers to,
    // while the widgets named in the record are still known.
    owned->show.reset();
    owned->show_steps.reset();
    {
        std::lock_guard lock(mutex_);
        // From here on the label is free, and calls from other threads get no_such_window.
        visible_.erase(owned->label);
    }
    // Nothing of the dying widgets may call back into the record freed below.
    g_signal_handlers_disconnect_by_data(owned->window, owned.get());
    g_signal_handlers_disconnect_by_data(owned->content.get(), owned.get());
    g_signal_handlers_disconnect_by_data(owned->view, owned.get());
    if (windows_.empty()) {
        // The last view ends its web process; dropping the context ends the network process.
        context_.reset();
        view_settings_.reset();
    }
    // Sent after the clean-up, so a handler that asks for the label finds it gone and may create a
    // window under it again. The record is still alive, and with it the handlers' own data.
    WindowEvent event(WindowEventKind::destroyed, owned->label);
    fire(*owned, event);
}

WindowResult<> GtkHost::show(std::string_view label) {
    // Shows without bringing the window to the front; the page may have to be drawn first, so a
    // successful result does not mean that the window is already mapped.
    return with_window(label, [this](Window& w) { reveal(w, WindowShow::From::shell, false); });
}

WindowResult<> GtkHost::hide(std::string_view label) {
    return with_window(label, [this](Window& w) { conceal(w); });
}

WindowResult<> GtkHost::unminimize(std::string_view label) {
    return with_window(label, [](Window& w) { gtk_window_deiconify(w.window); });
}

WindowResult<> GtkHost::focus(std::string_view label) {
    // Focusing also shows a hidden window, since it takes the same path as show with the focus
    // flag set.
    return with_window(label, [this](Window& w) { reveal(w, WindowShow::From::shell, true); });
}

WindowResult<> GtkHost::close(std::string_view label) {
    // A handler may prevent the close, and the caller still gets success.
    return with_window(label, [this](Window& w) { request_close(w); });
}

void GtkHost::eval(Window& window, const std::string& script) {
    // Evaluations of one view run in the order they were started; nothing waits for them.
    webkit_web_view_evaluate_javascript(window.view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

WindowResult<> GtkHost::run_script(std::string_view label, std::string script) {
    // The script moves into the job, so the text outlives the call when the job is posted.
    return with_window(label, [this, script = std::move(script)](Window& w) { eval(w, script); });
}

WindowResult<> GtkHost::add_event_handler(std::string_view label,
                                          platform::WindowEventHandler handler) {
    return with_window(label, [handler = std::move(handler)](Window& w) mutable {
        // Moving is fine because with_window runs the job once at most. The handler misses events
        // that fire before a posted job has run.
        w.handlers.push_back(std::move(handler));
    });
}

void GtkHost::emit(std::string_view event, const json::Json& payload) {
    // Written as text on the calling thread, so the payload need not outlive the call and no JSON
    // value crosses threads.
    auto script = event_script(event, payload);
    if (!script) {
        log::warn(log_target::host, "event not sent", {log::text("event", event)});
        return;
    }
    // Goes to all windows that exist when the job runs, hidden ones included. Off the main thread
    // that can differ from the set at the time of the call.
    auto job = [this, script = std::move(*script)] {
        for (auto& [label, window] : windows_) {
            eval(*window, script);
        }
    };
    on_main(std::move(job));
}

void GtkHost::pick_folder(platform::FolderDialog dialog,
                          std::function<void(std::optional<std::string>)> done) {
    auto job = [this, dialog = std::move(dialog), done = std::move(done)]() mutable {
        // The window map belongs to the main thread, so the label is looked up inside the job. A
        // label that is absent or names no window gives a dialog without a parent.
        Window* parent = dialog.parent_label ? find(*dialog.parent_label) : nullptr;
        run_folder_dialog(parent ? parent->window : nullptr, dialog, std::move(done));
    };
    on_main(std::move(job));
}

void GtkHost::ask(platform::AskDialog dialog, std::function<void(bool)> done) {
    auto job = [this, dialog = std::move(dialog), done = std::move(done)]() mutable {
        // An unknown parent label is no error here either: the question is still asked, in a box
        // of its own.
        Window* parent = dialog.parent_label ? find(*dialog.parent_label) : nullptr;
        run_ask_dialog(parent ? parent->window : nullptr, dialog, std::move(done));
    };
    on_main(std::move(job));
}

// Answers a request for the page scheme in one go: an address outside our origin fails as not
// found, anything else gets the status, type and body that the page source returns, so a missing
// page can have a proper answer too.
void GtkHost::serve(WebKitURISchemeRequest* request) {
    auto page = page_request(webkit_uri_scheme_request_get_uri(request));
    if (!page) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not our origin");
        webkit_uri_scheme_request_finish_error(request, error);
        // WebKit keeps its own copy of the error.
        g_error_free(error);
        return;
    }
    auto served = settings_.pages(*page);
    // Copies the body, since the stream may be read after this function has returned and the
    // served page is gone.
    GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    // The stream holds its own reference to the bytes.
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(served.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(served.status),
                                          nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), served.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The policy travels as a response header, so it is in force before any markup of the page is
    // parsed.
    if (served.content_security_policy) {
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    served.content_security_policy->c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Decides on navigations and new windows in three stages: an outside address unfit for the desktop
// is refused when there is a filter, a request for a new window never opens one, and a navigation
// follows the filter or, without one, stays on our own pages. True means decided here, false
// leaves it to WebKit.
bool GtkHost::on_policy(Window& window, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type) {
    // Decisions about responses are left to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return false;
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A filter hands outside addresses to the desktop's handlers: only links that may go there
    // reach it.
    if (window.filter && !platform::is_own_page(url) && !opens_outside(url)) {
        log::warn(log_target::host, "outside link refused",
                  {log::text("window", window.label), log::display("url", url)});
        webkit_policy_decision_ignore(decision);
        return true;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // Ignored whatever comes next: the link is either passed on or dropped, and the page stays
        // where it is.
        webkit_policy_decision_ignore(decision);
        // target="_blank", or a Ctrl/Shift click: an outside link goes to the desktop's handler.
        // A primary click is button 1, a click from script carries none (0).
        if (window.filter) {
            // The verdict is not used, as there is no window it could allow; the filter is called
            // for what it does with the address.
            window.filter(url);
        } else if (opens_outside_from_new_window(url) &&
                   webkit_navigation_action_get_navigation_type(action) ==
                       WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                   webkit_navigation_action_get_mouse_button(action) <= 1 &&
                   (webkit_navigation_action_get_modifiers(action) &
                    (GDK_MOD1_MASK | GDK_META_MASK | GDK_SUPER_MASK)) == 0) {
            // Reached without a filter only, and for a link click with the primary button or from
            // script. Ctrl and Shift are let through by the mask above, while Alt, Meta and Super
            // stop the link.
            if (auto opened = settings_.opener->open_url(url); !opened) {
                log::warn(log_target::host, "could not open link",
                          {log::display("error", opened.error().text())});
            }
        }
        return true;
    }
    // A filter has the full say, even over our own pages. Without one, own pages are allowed and
    // everything else is refused.
    auto verdict = window.filter                ? window.filter(url)
                   : platform::is_own_page(url) ? NavigationDecision::allow
                                                : NavigationDecision::refuse;
    if (verdict == NavigationDecision::refuse) {
        log::debug(log_target::host, "navigation refused",
                   {log::text("window", window.label), log::display("url", url)});
        webkit_policy_decision_ignore(decision);
        return true;
    }
    // An allowed navigation is not settled explicitly; WebKit's default lets it go on.
    return false;
}

namespace {

// The calling page's window, as the bridge dispatch sees it.
class GtkBridgeWindow final : public BridgeWindow {
public:
    // Taken once, when the message arrives: the answer of page_is_local then stays the same
    // throughout the dispatch. A view without an address counts as not local.
    GtkBridgeWindow(GtkHost& host, Window& window) : host_(host), window_(window) {
        const char* uri = webkit_web_view_get_uri(window.view);
        local_ = uri && platform::is_own_page(uri);
    }

    const std::string& label() const override { return window_.label; }
    bool page_is_local() const override { return local_; }
    std::string page_url() const override {
        const char* uri = webkit_web_view_get_uri(window_.view);
        return uri ? uri : "";
    }
    BridgeReply window_command(std::string_view command, const json::Json& args) override;
    void pick_folder(platform::FolderDialog dialog,
                     std::function<void(std::optional<std::string>)> done) override {
        // The callback goes on to the host as it is, so the dialog may outlive this short-lived
        // object.
        host_.pick_folder(std::move(dialog), std::move(done));
    }
    void ask(platform::AskDialog dialog, std::function<void(bool)> done) override {
        host_.ask(std::move(dialog), std::move(done));
    }

private:
    // Both are references, so the object must not be kept beyond the message it was made for.
    GtkHost& host_;
    Window& window_;
    bool local_ = false;
};

// Commands about placement are tried first and bring their own reply. The others are matched by
// name here; those that succeed return JSON null, and an unknown name gives an error that repeats
// it.
BridgeReply GtkBridgeWindow::window_command(std::string_view command, const json::Json& args) {
    if (auto placed = placement_command(window_, command, args)) {
        return *placed;
    }
    if (command == "show") {
        // Marked as coming from the page, in contrast to the host's own show, so the show logic
        // can tell the two apart.
        host_.reveal(window_, WindowShow::From::page, false);
    } else if (command == "set_focus") {
        host_.reveal(window_, WindowShow::From::page, true);
    } else if (command == "close") {
        // After the reply: the view must not go away inside its own message signal, so the
        // close waits for the loop's next idle turn.
        auto* pending = new std::pair<std::weak_ptr<GtkHost>, std::string>(host_.weak_from_this(),
                                                                           window_.label);
        // Default priority puts this ahead of lower-priority work such as redrawing.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<std::pair<std::weak_ptr<GtkHost>, std::string>*>(data);
                if (auto self = p->first.lock()) {
                    if (Window* win = self->find(p->second)) {
                        // The same path as a close from the program, so the handlers can still
                        // prevent it even though the page has already been told that its command
                        // succeeded.
                        self->request_close(*win);
                    }
                }
                return G_SOURCE_REMOVE;
            },
            pending,
            [](gpointer data) {
                // GLib calls this when the source is removed, after the callback or without it, so
                // the pair is freed in both cases.
                delete static_cast<std::pair<std::weak_ptr<GtkHost>, std::string>*>(data);
            });
    } else {
        return fail("Command plugin:window|" + std::string(command) +
                    " is not available in this program");
    }
    return json::Json(nullptr);
}

}  // namespace

// Takes one call from a page to its answer: the value becomes JSON text, is parsed into a command
// with arguments, and is dispatched together with a responder. The answer may come at once or much
// later, from this thread or another, so everything it needs is held by shared ownership and not
// by the stack.
void GtkHost::on_bridge_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    GCharPtr text(jsc_value_to_json(value, 0));
    auto message = parse_bridge_message(text ? text.get() : "");
    // The reply keeps what it needs of the page alive until it is sent.
    struct Pending {
        WebKitScriptMessageReply* reply;
        GObjectPtr<JSCContext> context;
        ~Pending() { webkit_script_message_reply_unref(reply); }
    };
    // The signal lends the reply and the value for the length of the handler only, so the reply
    // and the script context get references of their own. The last copy of the send lambda
    // releases both.
    std::shared_ptr<Pending> pending(new Pending{
        webkit_script_message_reply_ref(reply),
        GObjectPtr<JSCContext>(JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))))});
    // Main thread only, as it makes a script value. Errors travel in the envelope too, so the
    // page's side gets a normal value and has to look inside it for the outcome.
    auto send = [pending](const BridgeReply& answer) {
        auto envelope = reply_envelope(answer);
        GObjectPtr<JSCValue> result(
            jsc_value_new_from_json(pending->context.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(pending->reply, result.get());
    };
    if (!message) {
        // A message that cannot be parsed is answered as well, so the page's promise does not stay
        // open.
        send(fail(message.error()));
        return;
    }
    auto weak = weak_from_this();
    // The responder given to the dispatch, callable from other threads. It holds the host weakly,
    // so an unfinished command does not keep the host alive; once the host is gone the answer is
    // dropped.
    BridgeRespond respond = [weak, send](BridgeReply answer) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        if (self->on_main_thread()) {
            send(answer);
        } else {
            // Script values belong to the main thread, so an answer from a worker goes there
            // first.
            self->post([send, answer = std::move(answer)] { send(answer); });
        }
    };
    // Lives on the stack and ends with this function; a command that finishes later has the
    // responder and must not use the caller any more.
    GtkBridgeWindow caller(*this, window);
    dispatch_bridge_call(settings_, caller, message->first, std::move(message->second),
                         std::move(respond));
}

std::shared_ptr<platform::WindowHost> make_gtk_window_host(HostSettings settings) {
    // make_shared is required, not a matter of taste: without a shared owner weak_from_this gives
    // an empty pointer, and posted jobs would be dropped. GTK must be initialised before this
    // call.
    return std::make_shared<GtkHost>(std::move(settings));
}

Result<std::shared_ptr<platform::WindowHost>, std::string> start_window_host(HostSettings settings,
                                                                             bool windowless) {
    // Decided before GTK is touched, so a windowless start needs no display. Only the opener and
    // the main thread's queue are handed over; the page settings have no use there.
    if (windowless) {
        return make_headless_window_host(std::move(settings.opener),
                                         std::move(settings.main_thread));
    }
    // Unlike gtk_init, this returns false when no display can be opened instead of ending the
    // program, so the caller gets an error it can report. It comes before the host is made, whose
    // constructor already calls GTK.
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail(std::string("cannot open the display"));
    }
    return make_gtk_window_host(std::move(settings));
}

}  // namespace marvolin::desktop::host
