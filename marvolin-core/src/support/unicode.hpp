// UTF-8 text helpers: white space by the Unicode White_Space property, lossy decoding, full
// lower-case mapping and cuts that never split a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marvolin {

// The text without white space at both ends, at the start only, or at the end only. Bytes that
// are not valid UTF-8 count as text, never as white space.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// The pieces between runs of white space; no piece is empty.
std::vector<std::string_view> split_white_space(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// The bytes as valid UTF-8: each maximal ill-formed subpart becomes one U+FFFD, so that the
// replacement count does not depend on who decodes.
std::string utf8_lossy(std::string_view bytes);

// Full lower-case mapping of the Unicode standard, without language-specific rules (so "İ"
// becomes "i̇" on every PC whatever its locale). Ill-formed input is decoded lossily first.
std::string to_lower_full(std::string_view text);

// The longest prefix of at most MAX_BYTES bytes that does not end inside a character.
std::string_view truncate_utf8(std::string_view text, std::size_t max_bytes);

// Equal byte length; A to Z equal to a to z; every other byte exact.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace marvolin
