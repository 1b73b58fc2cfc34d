// Notifications through libnotify. Its show is a synchronous call to the notification service,
// which may leave it unanswered until D-Bus gives up; so every show runs on a thread of the
// notifications' own, with a GLib context of its own for libnotify's signals, and no caller
// (the main thread included) ever waits for the service. Behind a show the service does not
// answer at most 16 wait; a newer one drops the oldest of them. One per process: libnotify is
// only ever called from that thread.
#pragma once

#include <memory>
#include <string>

#include "platform/notifications.hpp"

namespace marvolin::desktop::platform::linux_os {

class LibnotifyNotifications final : public Notifications {
public:
    explicit LibnotifyNotifications(std::string app_name);
    // Ends the thread once it is done with what it was given; does not wait for it.
    ~LibnotifyNotifications() override;
    LibnotifyNotifications(const LibnotifyNotifications&) = delete;
    LibnotifyNotifications& operator=(const LibnotifyNotifications&) = delete;

    void show(std::string_view title, std::string_view body) override;

    struct Thread;

private:
    std::shared_ptr<Thread> thread_;
};

}  // namespace marvolin::desktop::platform::linux_os
