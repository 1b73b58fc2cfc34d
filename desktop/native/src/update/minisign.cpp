/*
 * Decodes a minisign public key and checks a signature text against package bytes with libsodium.
 * parse_minisign_key unwraps two layers of base64 into a key id and an Ed25519 key, which
 * verify_minisign then takes. That function settles format, algorithm and key id before it runs
 * two Ed25519 verifications: one over the package or its hash, one over the first signature joined
 * with the trusted comment. Both must pass, and the first failed check ends the call with its
 * message.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "support/base64.hpp"

namespace marvolin::desktop::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";
// Both layouts are two algorithm letters, an eight-byte key id and the payload: 2 + 8 + 32 = 42
// bytes for a key, 2 + 8 + 64 = 74 for a signature. The offsets 2 and 10 used below come from
// this.
constexpr std::size_t kKeyBytes = 2 + 8 + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t kSignatureBytes = 2 + 8 + crypto_sign_BYTES;

// The text's lines without their line ends ("\n" or "\r\n"); a final line end adds no line.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The entries are views into TEXT, which must stay alive while they are used. Empty lines in
    // the middle are kept and count towards the line totals the callers check.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    }
    return lines;
}

std::string hex_key_id(std::span<const std::uint8_t, 8> id) {
    // Minisign prints the id as a little-endian 64-bit number.
    std::string out;
    char buf[3];
    // Walks from the last byte to the first, so the bytes 01 02 03 04 05 06 07 08 print as
    // 0807060504030201.
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        std::snprintf(buf, sizeof buf, "%02X", *it);
        out += buf;
    }
    return out;
}

bool sodium_ready() {
    // The static initialiser runs once even with concurrent callers. sodium_init returns 1 when
    // the library was already initialised, so only a negative result means failure.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

}  // namespace

Result<MinisignKey, std::string> parse_minisign_key(std::string_view settings_text) {
    auto text = base64_decode(settings_text);
    if (!text) {
        return fail("invalid public key: " + text.error());
    }
    // Holds the decoded bytes for as long as the views in lines are read.
    const std::string key_text(text->begin(), text->end());
    const auto lines = split_lines(key_text);
    if (lines.size() != 2 || !lines[0].starts_with(kUntrusted)) {
        return fail(std::string("invalid public key: not a two-line minisign key"));
    }
    auto raw = base64_decode(lines[1]);
    if (!raw) {
        return fail("invalid public key: " + raw.error());
    }
    // The size test comes first, so a short result is rejected before its letters are read.
    if (raw->size() != kKeyBytes || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
        return fail(std::string("invalid public key: not an Ed25519 minisign key"));
    }
    MinisignKey key;
    std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
    std::copy_n(raw->begin() + 10, key.public_key.size(), key.public_key.begin());
    return key;
}

Result<void, std::string> verify_minisign(const MinisignKey& key,
                                          std::span<const std::uint8_t> data,
                                          std::string_view signature) {
    if (!sodium_ready()) {
        return fail(std::string("the signature library could not start"));
    }
    const auto lines = split_lines(signature);
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
        return fail(std::string("invalid signature: not a minisign signature"));
    }
    auto sig = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    // Fixing both sizes here keeps every later offset into the two buffers in bounds.
    if (!sig || !global || sig->size() != kSignatureBytes || global->size() != crypto_sign_BYTES) {
        return fail(std::string("invalid signature: malformed signature lines"));
    }
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) {
        return fail(std::string("invalid signature: unsupported signature algorithm"));
    }
    const std::span<const std::uint8_t, 8> sig_key_id(sig->data() + 2, 8);
    // A matching id proves nothing by itself; comparing it lets a wrong key be named instead of
    // showing up as a plain mismatch.
    if (!std::equal(sig_key_id.begin(), sig_key_id.end(), key.key_id.begin())) {
        return fail("the package was signed with another key (key id " + hex_key_id(sig_key_id) +
                    ", expected " + hex_key_id(key.key_id) + ")");
    }
    const std::uint8_t* sig_bytes = sig->data() + 10;

    // Declared outside the branch because message may point into it until the verification below
    // is done.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    std::span<const std::uint8_t> message = data;
    if (prehashed) {
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        message = hash;
    }
    if (crypto_sign_verify_detached(sig_bytes, message.data(), message.size(),
                                    key.public_key.data()) != 0) {
        return fail(std::string("the package's signature does not match"));
    }

    const auto comment = lines[2].substr(kTrusted.size());
    // The global signature covers the 64 raw signature bytes followed by the comment text, without
    // its prefix and line end. Changing either part makes the check fail.
    std::vector<std::uint8_t> signed_comment(sig_bytes, sig_bytes + crypto_sign_BYTES);
    signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key.public_key.data()) != 0) {
        return fail(std::string("the signature's trusted comment does not match"));
    }
    return {};
}

}  // namespace marvolin::desktop::update
