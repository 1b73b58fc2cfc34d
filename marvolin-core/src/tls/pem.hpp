// PEM text (RFC 7468) for the stored TLS identity: the strict form on writing, a tolerant
// reader that picks one labelled section out of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace marvolin::tls {

struct PemError {
    enum class Kind {
        no_items_found,
        missing_section_end,
        illegal_section_start,
        base64_decode,
        section_too_large,
    };
    Kind kind;
    std::string detail;  // the offending line or the decoder's complaint; empty for no_items_found

    [[nodiscard]] std::string text() const;

    friend bool operator==(const PemError&, const PemError&) = default;
};

// Larger sections are refused before they are decoded.
inline constexpr std::size_t kMaxPemSectionBytes = 10 * 1024 * 1024;

// "-----BEGIN LABEL-----", base64 in lines of 64 characters, "-----END LABEL-----"; every
// line ends with a line feed.
std::string pem_encode(std::string_view label, std::span<const std::uint8_t> der);

// The decoded content of the first section labelled LABEL. Lines end at a line feed or a
// carriage return; text outside sections and sections with other labels are skipped.
Result<std::vector<std::uint8_t>, PemError> pem_section(std::span<const std::uint8_t> file,
                                                        std::string_view label);

Result<std::vector<std::uint8_t>, PemError> certificate_from_pem(
    std::span<const std::uint8_t> file);
// PKCS#8 only: "EC PRIVATE KEY" and "RSA PRIVATE KEY" sections do not count.
Result<std::vector<std::uint8_t>, PemError> private_key_from_pem(
    std::span<const std::uint8_t> file);

}  // namespace marvolin::tls
