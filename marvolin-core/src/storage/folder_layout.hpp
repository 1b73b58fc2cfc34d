// How the date folders below a device (or album) folder are formed.
#pragma once

#include <optional>
#include <string_view>

namespace marvolin {

enum class FolderLayout {
    month,  // the default: 2024, and in it 2024-05
    day,    // 2024, and in it 2024-05-03
};

// "month" or "day", the form in "config.json".
constexpr std::string_view folder_layout_text(FolderLayout layout) {
    return layout == FolderLayout::day ? "day" : "month";
}

// Exact, lower case; anything else gives none.
constexpr std::optional<FolderLayout> folder_layout_from_text(std::string_view text) {
    if (text == "month") {
        return FolderLayout::month;
    }
    if (text == "day") {
        return FolderLayout::day;
    }
    return std::nullopt;
}

}  // namespace marvolin
