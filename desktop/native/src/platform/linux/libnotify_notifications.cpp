#include "platform/linux/libnotify_notifications.hpp"

#include <libnotify/notify.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace marvolin::desktop::platform::linux_os {

// Owned by the thread it runs and by the notifications object.
struct LibnotifyNotifications::Thread {
    std::string app_name;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::mutex mutex;
    std::deque<std::function<void()>> jobs;

    ~Thread() {
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // JOB runs on the thread. The jobs go through a queue of ours; the context only wakes the
    // thread for them.
    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex);
            jobs.push_back(std::move(job));
        }
        GSource* wake = g_idle_source_new();
        g_source_set_callback(wake, run_jobs, this, nullptr);
        g_source_attach(wake, context);
        g_source_unref(wake);
    }

    static gboolean run_jobs(gpointer data) {
        auto* self = static_cast<Thread*>(data);
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(self->mutex);
                if (self->jobs.empty()) {
                    return G_SOURCE_REMOVE;
                }
                job = std::move(self->jobs.front());
                self->jobs.pop_front();
            }
            job();
        }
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
