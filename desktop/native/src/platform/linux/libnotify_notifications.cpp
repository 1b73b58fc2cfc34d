#include "platform/linux/libnotify_notifications.hpp"

#include <libnotify/notify.h>

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "log_targets.hpp"
#include "support/log.hpp"

namespace marvolin::desktop::platform::linux_os {

namespace {

// Shows waiting behind one the service does not answer; a newer one beyond drops the oldest.
constexpr std::size_t kWaitingLimit = 16;

struct Shown {
    std::string title;
    std::string body;
};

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

// Owned by the thread it runs and by the notifications object.
struct LibnotifyNotifications::Thread {
    std::string app_name;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::mutex mutex;
    std::deque<Shown> waiting;
    bool quitting = false;
    bool dropped = false;  // the drop is logged once

    ~Thread() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    void post(Shown shown) {
        bool first_drop = false;
        {
            std::lock_guard lock(mutex);
            if (waiting.size() >= kWaitingLimit) {
                waiting.pop_front();
                first_drop = !std::exchange(dropped, true);
            }
            waiting.push_back(std::move(shown));
        }
        if (first_drop) {
            log::warn(log_target::shell,
                      "notification service does not answer; dropping the oldest waiting "
                      "notifications");
        }
        wake();
    }

    // Ends the loop once the shows given before have run.
    void quit() {
        {
            std::lock_guard lock(mutex);
            quitting = true;
        }
        wake();
    }

    // The shows go through a queue of ours; the context only wakes the thread for them.
    void wake() {
        GSource* source = g_idle_source_new();
        g_source_set_callback(source, run_waiting, this, nullptr);
        g_source_attach(source, context);
        g_source_unref(source);
    }

    static gboolean run_waiting(gpointer data) {
        auto* self = static_cast<Thread*>(data);
        for (;;) {
            Shown shown;
            {
                std::lock_guard lock(self->mutex);
                if (self->waiting.empty()) {
                    if (self->quitting) {
                        g_main_loop_quit(self->loop);
                    }
                    return G_SOURCE_REMOVE;
                }
                shown = std::move(self->waiting.front());
                self->waiting.pop_front();
            }
            show_now(self->app_name, shown.title, shown.body);
        }
    }
};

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
    thread_->quit();
}

void LibnotifyNotifications::show(std::string_view title, std::string_view body) {
    thread_->post(Shown{std::string(title), std::string(body)});
}

}  // namespace marvolin::desktop::platform::linux_os
