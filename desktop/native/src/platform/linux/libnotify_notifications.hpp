// Notifications through libnotify. Its show is a synchronous call to the notification service,
// so every show runs as a job on the main thread and the caller never waits for it.
#pragma once

#include <memory>
#include <string>

#include "platform/main_thread.hpp"
#include "platform/notifications.hpp"

namespace marvolin::desktop::platform::linux_os {

class LibnotifyNotifications final : public Notifications {
public:
    LibnotifyNotifications(std::shared_ptr<MainThreadPoster> main_thread, std::string app_name);
    void show(std::string_view title, std::string_view body) override;

private:
    std::shared_ptr<MainThreadPoster> main_thread_;
    std::string app_name_;
};

}  // namespace marvolin::desktop::platform::linux_os
