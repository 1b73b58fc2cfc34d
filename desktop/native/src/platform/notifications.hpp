// Desktop notifications: a title and a body, shown at once with the system's defaults.
#pragma once

#include <string_view>

namespace marvolin::desktop::platform {

class Notifications {
public:
    virtual ~Notifications() = default;
    // Never waits for the notification service; a notification that cannot be shown is
    // dropped without a word.
    virtual void show(std::string_view title, std::string_view body) = 0;
};

}  // namespace marvolin::desktop::platform
