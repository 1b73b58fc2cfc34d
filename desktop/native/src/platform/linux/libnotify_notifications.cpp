#include "platform/linux/libnotify_notifications.hpp"

#include <libnotify/notify.h>

namespace marvolin::desktop::platform::linux_os {

namespace {

// On the main thread. Every failure is dropped: a notification is never worth an error.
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

LibnotifyNotifications::LibnotifyNotifications(std::shared_ptr<MainThreadPoster> main_thread,
                                               std::string app_name)
    : main_thread_(std::move(main_thread)), app_name_(std::move(app_name)) {}

void LibnotifyNotifications::show(std::string_view title, std::string_view body) {
    main_thread_->post([app_name = app_name_, title = std::string(title),
                        body = std::string(body)] { show_now(app_name, title, body); });
}

}  // namespace marvolin::desktop::platform::linux_os
