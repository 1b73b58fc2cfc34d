// The native dialogs: folder picker and the question box. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/window_host.hpp"

namespace marvolin::desktop::host {

// Non-blocking: DONE gets the chosen folder, or none when cancelled.
void run_folder_dialog(GtkWindow* parent, const platform::FolderDialog& dialog,
                       std::function<void(std::optional<std::string>)> done);
// Non-blocking: DONE gets true for the OK button.
void run_ask_dialog(GtkWindow* parent, const platform::AskDialog& dialog,
                    std::function<void(bool)> done);

}  // namespace marvolin::desktop::host
