// Which addresses a page of ours may hand to the desktop's handlers.
#pragma once

#include <string_view>

namespace marvolin::desktop::host {

// Web and mail links only: a file, share or program address from a page never reaches the
// system's opener, which would open it with whatever program claims it. The help window's
// filter passes on nothing else.
bool opens_outside(std::string_view url);

// What a page's new-window link (target "_blank", or a Ctrl or Shift click) hands to the
// opener: web and mail links, and phone numbers (tel:) besides, which the opener's scope also
// grants the pages. The help window holds no phone numbers, so its filter keeps to the above.
bool opens_outside_from_new_window(std::string_view url);

}  // namespace marvolin::desktop::host
