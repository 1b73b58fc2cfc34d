// Update addresses as text checked by the URL parser of the download client.
#pragma once

#include <string>
#include <string_view>

#include "support/error.hpp"

namespace marvolin::desktop::update {

// The parsed address in its normalised form, or the parser's message ("Bad scheme", ...).
Result<std::string, std::string> parse_url(std::string_view text);

// Whether the parsed address uses https.
bool is_https(std::string_view parsed_url);

}  // namespace marvolin::desktop::update
