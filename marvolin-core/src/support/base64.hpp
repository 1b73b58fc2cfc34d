// base64url (RFC 4648 section 5) without padding: the text form of hashes and fingerprints.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace marvolin {

std::string base64url_encode(std::span<const std::uint8_t> bytes);

// Strict: the URL-safe alphabet only, no "=", and a last character whose unused low bits are
// zero, so that every byte string has exactly one accepted text.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

// Standard base64 (RFC 4648 section 4) with "=" padding, the form inside PEM files.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// The standard form back; the error names what is wrong ("invalid length 5",
// "invalid byte 0x2a at offset 3").
Result<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

}  // namespace marvolin
