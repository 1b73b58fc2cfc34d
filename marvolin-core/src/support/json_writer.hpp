// The JSON writer of every state file and reply: key order as inserted, pretty with two spaces
// or compact, non-ASCII written as UTF-8, control characters as lower-case \u00xx escapes.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "support/error.hpp"

namespace marvolin::json {

using Json = nlohmann::ordered_json;

enum class Style { pretty, compact };

// Fails with an invalid-data error when a string in VALUE is not valid UTF-8; never throws.
Result<std::string> write(const Json& value, Style style);

// For replies whose texts are valid UTF-8 by construction: a string that is not is written with
// replacement characters rather than failing the reply. Never fails, never throws.
std::string write_replacing(const Json& value, Style style);

}  // namespace marvolin::json
