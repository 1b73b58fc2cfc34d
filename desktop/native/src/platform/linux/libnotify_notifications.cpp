#include "platform/linux/libnotify_notifications.hpp"

#include <libnotify/notify.h>

#include <functional>
#include <thread>

namespace marvolin::desktop::platform::linux_os {

// Owned by the thread it runs and by the notifications object.
struct LibnotifyNotifications::Thread {
    std::string app_name;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);

    ~Thread() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // JOB runs on the thread.
    void post(std::function<void()> job) const {
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(job)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, context);
        g_source_unref(source);
    }
};

namespace {

// Every failure is dropped: a notification is never worth an error.
void show_now(const std::string& app_name, const std::string& title, const std::string& body) {
    if (!notify_is_initted() && !notify_init(app_name.c_str())) {
        return;
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    if (n == nullptr) {
        return;
    }
    GError* error = nullptr;
    notify_notification_show(n, &error);
    g_clear_error(&error);
    g_object_unref(n);
}

}  // namespace

LibnotifyNotifications::LibnotifyNotifications(std::string app_name)
    : thread_(std::make_shared<Thread>()) {
    thread_->app_name = std::move(app_name);
    std::thread([thread = thread_] {
        g_main_context_push_thread_default(thread->context);
        g_main_loop_run(thread->loop);
        g_main_context_pop_thread_default(thread->context);
    }).detach();
}

LibnotifyNotifications::~LibnotifyNotifications() {
    thread_->post([loop = thread_->loop] { g_main_loop_quit(loop); });
}

void LibnotifyNotifications::show(std::string_view title, std::string_view body) {
    thread_->post([thread = thread_.get(), title = std::string(title), body = std::string(body)] {
        show_now(thread->app_name, title, body);
    });
}

}  // namespace marvolin::desktop::platform::linux_os
