// The notification-area icon with its menu: built once by setup, then changed by the status
// presentation (tooltip, status entry) and the status tick (picture). Calls are made on the
// main thread only; the handlers run there too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace marvolin::desktop::platform {

// A decoded picture: straight (not premultiplied) RGBA, row after row, 4 bytes a pixel.
struct TrayImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    friend bool operator==(const TrayImage&, const TrayImage&) = default;
};

class TrayIcon {
public:
    virtual ~TrayIcon() = default;
    virtual void set_tooltip(std::string_view text) = 0;
    virtual void set_image(const TrayImage& image) = 0;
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

// A plain text entry without accelerator, or a separator (empty id).
struct TrayMenuEntry {
    std::string id;
    std::string text;
    bool enabled = true;

    bool separator() const { return id.empty(); }
    static TrayMenuEntry separator_entry() { return {}; }
    friend bool operator==(const TrayMenuEntry&, const TrayMenuEntry&) = default;
};

enum class TrayButton { left, right, middle };

// An event of the icon itself. The menu opens on the right button only and is not reported.
struct TrayEvent {
    enum class Kind { click, double_click, enter, move, leave };
    Kind kind = Kind::click;
    TrayButton button = TrayButton::left;
    bool released = false;  // click: the button went up (false: down)

    friend bool operator==(const TrayEvent&, const TrayEvent&) = default;
};

struct TraySpec {
    std::string id;
    std::string tooltip;
    TrayImage image;
    std::vector<TrayMenuEntry> menu;
    // The entry whose text is later changed through TrayHandles::status_item.
    std::string status_entry_id;
    std::function<void(std::string_view id)> on_menu;
    std::function<void(const TrayEvent&)> on_event;
    // The tray's host handed over a token for the activation (or menu choice) that follows: it
    // lets the window that comes forward take the focus.
    std::function<void(std::string token)> on_activation_token;
};

class TrayFactory {
public:
    virtual ~TrayFactory() = default;
    // The first failure of building the menu or the icon, as text.
    virtual Result<TrayHandles, std::string> build(TraySpec spec) = 0;
};

}  // namespace marvolin::desktop::platform
