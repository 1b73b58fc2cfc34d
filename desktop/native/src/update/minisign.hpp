// Minisign signatures of update packages, checked with libsodium before a package is written
// anywhere or run.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace marvolin::desktop::update {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

// The key as the updater settings carry it: base64 of the two-line public-key text (an
// untrusted comment, then base64 of "Ed" + key id + Ed25519 key).
Result<MinisignKey, std::string> parse_minisign_key(std::string_view settings_text);

// Checks SIGNATURE (the four-line signature text) over DATA with KEY: the algorithm ("Ed" over
// the data, "ED" over its BLAKE2b-512 hash), the key id, the signature, and then the global
// signature that binds the trusted comment. The error says which check failed.
Result<void, std::string> verify_minisign(const MinisignKey& key,
                                          std::span<const std::uint8_t> data,
                                          std::string_view signature);

}  // namespace marvolin::desktop::update
