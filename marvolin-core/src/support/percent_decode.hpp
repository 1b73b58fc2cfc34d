// Percent-decoding of URL paths (RFC 3986 "%XY" escapes).
#pragma once

#include <string>
#include <string_view>

namespace marvolin {

// TEXT with each "%XY" replaced by its byte; a "%" not followed by two hex digits stays as it
// is. The result is bytes: callers decide what invalid UTF-8 means for them.
std::string percent_decode(std::string_view text);

}  // namespace marvolin
