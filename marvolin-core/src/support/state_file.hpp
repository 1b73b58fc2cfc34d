// Saving a store's JSON file: the folders it lives in are created first, then the value is
// serialised and written by the atomic replace.
#pragma once

#include <filesystem>
#include <string_view>

#include "support/error.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace marvolin {

// Creates FOLDER with all missing parents, each new one synced into its parent; an existing
// folder is fine.
Result<void> create_folders(const std::filesystem::path& folder);

// The path as JSON text; a path whose bytes are not UTF-8 cannot be stored.
Result<std::string> path_to_json_text(const std::filesystem::path& path);

// Creates the parent folder of PATH (when it has one), then writes VALUE atomically.
Result<void> save_state_file(const std::filesystem::path& path, const json::Json& value,
                             json::Style style);
// The same for a file's text already serialised.
Result<void> save_state_text(const std::filesystem::path& path, std::string_view bytes);

// Fails when RECORD cannot be written as JSON (a text that is not UTF-8). A store checks a new
// record with it first: one that could never be saved would fail every later save of its table.
template <json::Encodable T>
Result<void> check_storable(const T& record) {
    auto value = json::to_json(record);
    if (!value) {
        return fail(value.error());
    }
    if (auto text = json::write(*value, json::Style::compact); !text) {
        return fail(text.error());
    }
    return {};
}

}  // namespace marvolin
