// Which addresses a page of ours may hand to the desktop's handlers.
#pragma once

#include <string_view>

namespace marvolin::desktop::host {

// Web and mail links only: a file, share or program address from a page never reaches the
// system's opener, which would open it with whatever program claims it.
bool opens_outside(std::string_view url);

}  // namespace marvolin::desktop::host
