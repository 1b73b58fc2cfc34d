// Content hashes: BLAKE3 of a file's bytes, written as 43 characters of unpadded base64url.
// Two hashes are equal when their texts are equal byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "blake3/blake3.hpp"
#include "support/error.hpp"

namespace marvolin {

// The text form of a finished hash.
std::string hash_text(const Blake3Hasher::Digest& digest);

// Whether TEXT is a hash text we accept from outside: the URL-safe alphabet only, no "=",
// zero unused bits in the last character, and exactly 32 bytes.
bool is_valid_hash_text(std::string_view text);

// The hash text of the file's current content, or the open or read error that stopped it.
Result<std::string> hash_file(const std::filesystem::path& path);

// A hasher already fed the file's current content, not finalized: an interrupted upload goes
// on from here with the bytes that follow.
Result<Blake3Hasher> hasher_for_file(const std::filesystem::path& path);

}  // namespace marvolin
