/*
 * Converts bytes to and from base64 text in two alphabets that share one encoder and one decoder.
 * The decode tables are built at compile time from the same alphabet strings the encoder indexes,
 * so both directions agree. decode only reports what it met; the public functions check the length
 * first, strip padding where the form has it, and decide what counts as an error.
 */
#include "support/base64.hpp"

#include <array>

#include <fmt/format.h>

namespace marvolin {

namespace {

using DecodeTable = std::array<std::int8_t, 256>;

constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr DecodeTable make_decode_table(std::string_view alphabet) {
    DecodeTable table{};
    for (auto& v : table) {
        // Marks characters outside the alphabet; 0 would not do, being the value of "A".
        v = -1;
    }
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        // Through unsigned char, since a plain char above 127 may be negative and index outside
        // the table.
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr auto kUrlDecode = make_decode_table(kUrlAlphabet);
constexpr auto kStandardDecode = make_decode_table(kStandardAlphabet);

// Groups of three bytes as four characters; a short last group as two or three, then "="
// up to four when PAD is set.
std::string encode(std::span<const std::uint8_t> bytes, std::string_view alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = bytes[i] << 16;
        if (n > 1) {
            v |= bytes[i + 1] << 8;
        }
        if (n > 2) {
            v |= bytes[i + 2];
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // n bytes need n + 1 characters: the single byte 0x4D gives "TQ", then "==" if padded.
            if (k <= n) {
                out.push_back(alphabet[(v >> (18 - 6 * k)) & 63]);
            } else if (pad) {
                out.push_back('=');
            }
        }
    }
    return out;
}

struct Decoded {
    std::vector<std::uint8_t> bytes;
    std::optional<std::size_t> bad_at;  // the first character outside the alphabet
    bool spare_bits_set = false;        // the last character's unused low bits
};

Decoded decode(std::string_view text, const DecodeTable& table) {
    Decoded out;
    out.bytes.reserve(text.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::int8_t v = table[static_cast<unsigned char>(text[i])];
        if (v < 0) {
            out.bad_at = i;
            return out;
        }
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // For "TQ" the values 19 and 16 make 1232 in 12 bits; the top eight are 77 (0x4D) and four
        // stay behind.
        if (bits >= 8) {
            bits -= 8;
            out.bytes.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // "TR" also yields 0x4D but leaves a 1 here, which base64url_decode rejects.
    out.spare_bits_set = acc != 0;
    return out;
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, kUrlAlphabet, false);
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
    // One character over a multiple of four carries six bits, too few for a byte.
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    Decoded decoded = decode(text, kUrlDecode);
    if (decoded.bad_at || decoded.spare_bits_set) {
        return std::nullopt;
    }
    return std::move(decoded.bytes);
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
    return encode(bytes, kStandardAlphabet, true);
}

Result<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return fail(fmt::format("invalid length {}", text.size()));
    }
    std::size_t padding = 0;
    // Strips two at most, so in "A===" one "=" reaches decode and is reported at offset 1.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    Decoded decoded = decode(text.substr(0, text.size() - padding), kStandardDecode);
    if (decoded.bad_at) {
        // Only the end was trimmed, so the decoder's offset also fits the full text.
        return fail(fmt::format("invalid byte 0x{:02x} at offset {}",
                                static_cast<unsigned char>(text[*decoded.bad_at]),
                                *decoded.bad_at));
    }
    return std::move(decoded.bytes);
}

}  // namespace marvolin
