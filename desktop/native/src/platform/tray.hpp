// The tray as the status presentation changes it: the tooltip of the icon and the text of the
// menu's disabled status entry. Calls are made on the main thread only.
#pragma once

#include <memory>
#include <string_view>

namespace marvolin::desktop::platform {

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual void set_tooltip(std::string_view text) = 0;
};

class TrayMenuItem {
public:
    virtual ~TrayMenuItem() = default;
    virtual void set_text(std::string_view text) = 0;
};

// What setup keeps of the tray; holding them keeps the icon alive.
struct TrayHandles {
    std::shared_ptr<TrayIcon> icon;
    std::shared_ptr<TrayMenuItem> status_item;
};

}  // namespace marvolin::desktop::platform
