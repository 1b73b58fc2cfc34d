// The shell's texts of a status, each made by one function: the one-line status of the tray
// menu (and of the "display" log line), the tray tooltip around it, and the pieces of those
// lines. The pages make their own line from the same record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/status/display_status.hpp"
#include "app/texts/ui_text.hpp"

namespace marvolin::desktop {

// The one-line status in LANGUAGE.
std::string status_text(UiLanguage& language, const DisplayStatus& status);
// The same in the user's language.
std::string status_text(const DisplayStatus& status);
// The tooltip that shows STATUS_LINE: the product name, a dash and the line.
std::string tooltip_text(std::string_view status_line);
// The remaining-time suffix of the queue line.
std::string eta_text(std::optional<std::uint64_t> eta_secs);
// The free GiB as the disk warning writes them: one digit after the point.
std::string gib_text(double gib);

}  // namespace marvolin::desktop
