/*
 * Builds what a phone needs for pairing and keeps the one-time tokens that admit it. A token from
 * new_pairing_token goes into a payload, which pairing_payload_json writes as JSON, pairing_link
 * packs into a link and pairing_qr_svg draws as a QR code; payload_from_link undoes the link step.
 * Later the token comes back and is looked up by peek_pairing_token, which leaves it in place, or
 * check_pairing_token, which uses it up. The shared state is the caller's PairingTokens; these
 * functions take no lock and get the current time as an argument.
 */
#include "pairing.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <qrcodegen.hpp>

#include "support/base64.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/unicode.hpp"

namespace marvolin {

namespace json {

Parsed<PairingPayload> Decode<PairingPayload>::from(const Value& v) {
    // These keys must stay the same as those pairing_payload_json writes, or payload_from_link
    // could no longer read the links pairing_link makes.
    return read_record<PairingPayload>(v, "PairingPayload",
                                       {
                                           required("v", &PairingPayload::v),
                                           required("name", &PairingPayload::name),
                                           required("fp", &PairingPayload::fp),
                                           required("token", &PairingPayload::token),
                                           required("hints", &PairingPayload::hints),
                                       });
}

Parsed<OnNameConflict> Decode<OnNameConflict>::from(const Value& v) {
    // No enumerator is named beside the strings, so the match rests on order: "replace" and "ask"
    // stand as they do in OnNameConflict. Reordering one means reordering the other.
    return read_enum<OnNameConflict>(v, {"replace", "ask"}, "OnNameConflict");
}

Parsed<PairRequest> Decode<PairRequest>::from(const Value& v) {
    return read_record<PairRequest>(
        v, "PairRequest",
        {
            required("v", &PairRequest::v),
            required("token", &PairRequest::token),
            required("device_name", &PairRequest::device_name),
            defaulted("on_name_conflict", &PairRequest::on_name_conflict),
        });
}

}  // namespace json

namespace {

// 16 bytes are 128 random bits; at 6 bits a character the unpadded base64url text is 22 characters
// long.
constexpr std::size_t kTokenBytes = 16;

// The QR image: a quiet zone of 4 modules, at least this many pixels square.
constexpr int kQuietZone = 4;
constexpr int kMinImagePixels = 320;
constexpr std::string_view kDarkColour = "#111111";
constexpr std::string_view kLightColour = "#ffffff";

// Lower-case substrings of adapter names that belong to VPNs, hypervisors and containers.
std::string render_svg(const qrcodegen::QrCode& qr) {
    const int n = qr.getSize();
    const int side_modules = n + 2 * kQuietZone;
    // Whole pixels per module, rounded up so that the image never falls below the minimum. With n
    // = 57 a side has 65 modules, (320 + 64) / 65 gives 5, and the image is 325 pixels wide;
    // rounding down would give 4 and only 260.
    const int module = std::max(1, (kMinImagePixels + side_modules - 1) / side_modules);
    const int pixels = side_modules * module;

    std::string svg;
    // Only an estimate that saves regrowth; a longer path still fits, because the string grows as
    // needed.
    svg.reserve(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * 8 + 512);
    svg += R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    svg += '\n';
    svg += fmt::format(
        R"(<svg xmlns="http://www.w3.org/2000/svg" version="1.1" width="{0}" height="{0}" )"
        R"(viewBox="0 0 {0} {0}" shape-rendering="crispEdges">)",
        pixels);
    svg += fmt::format(R"(<rect x="0" y="0" width="{0}" height="{0}" fill="{1}"/>)", pixels,
                       kLightColour);
    svg += fmt::format(R"(<path fill="{}" d=")", kDarkColour);
    // One rectangle per horizontal run of dark modules.
    bool first = true;
    // Merging neighbouring dark modules keeps the path short. Runs end at the row's edge, so a
    // rectangle is always one module high.
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n;) {
            if (!qr.getModule(x, y)) {
                ++x;
                continue;
            }
            int run = 1;
            while (x + run < n && qr.getModule(x + run, y)) {
                ++run;
            }
            if (!first) {
                svg += ' ';
            }
            first = false;
            // Draws right, down, back left and closes. With 5-pixel modules, a run of 7 at x = 0,
            // y = 0 becomes "M20,20h35v5h-35z": the quiet zone shifts it by 4 modules, or 20
            // pixels.
            svg += fmt::format("M{},{}h{}v{}h-{}z", (x + kQuietZone) * module,
                               (y + kQuietZone) * module, run * module, module, run * module);
            x += run;
        }
    }
    svg += R"("/></svg>)";
    svg += '\n';
    return svg;
}

// Drops tokens whose lifetime is over, keeping the others in order.
void prune_expired(PairingTokens& tokens, MonotonicInstant now) {
    // The end of the lifetime is exclusive: with 600 seconds, a token aged 599 seconds stays and
    // one aged exactly 600 is dropped.
    std::erase_if(tokens.pending, [&](const PendingToken& pending) {
        return now - pending.created >= tokens.lifetime;
    });
}

// Does not look at age, so callers prune first. The iterator is good only until the pending list
// changes.
std::vector<PendingToken>::iterator find_token(PairingTokens& tokens, std::string_view token) {
    return std::find_if(tokens.pending.begin(), tokens.pending.end(),
                        [&](const PendingToken& pending) { return pending.token == token; });
}

}  // namespace

std::string pairing_payload_json(const PairingPayload& payload) {
    // Created as an array from the start, so a payload without hints still carries an empty list
    // under the key that decoding requires.
    json::Json hints = json::Json::array();
    for (const auto& hint : payload.hints) {
        hints.push_back(hint);
    }
    // The name comes from the settings and is valid UTF-8; the lossy copy keeps the writer from
    // ever refusing it.
    json::Json object = {
        {"v", payload.v},
        {"name", utf8_lossy(payload.name)},
        {"fp", utf8_lossy(payload.fp)},
        {"token", utf8_lossy(payload.token)},
        {"hints", std::move(hints)},
    };
    return json::write_replacing(object, json::Style::compact);
}

std::string pair_response_json(const PairResponse& response) {
    json::Json object = {
        {"device_name", utf8_lossy(response.device_name)},
        {"server_name", utf8_lossy(response.server_name)},
    };
    return json::write_replacing(object, json::Style::compact);
}

std::string pairing_link(const PairingPayload& payload) {
    const std::string text = pairing_payload_json(payload);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return std::string(kPairingPageAddress) + "#" + base64url_encode({bytes, text.size()});
}

std::optional<PairingPayload> payload_from_link(std::string_view link) {
    // The text before the first "#" is not compared with kPairingPageAddress; only the fragment
    // matters here. Bad base64url and JSON that does not decode as a payload both end in none,
    // with no reason given.
    const auto hash = link.find('#');
    if (hash == std::string_view::npos) {
        return std::nullopt;
    }
    auto bytes = base64url_decode(link.substr(hash + 1));
    if (!bytes) {
        return std::nullopt;
    }
    auto payload = json::read<PairingPayload>(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!payload) {
        return std::nullopt;
    }
    // The move is needed because *payload names an existing object; without it the strings and
    // hints would be copied.
    return std::move(*payload);
}

Result<std::string, QrError> pairing_qr_svg(const PairingPayload& payload) {
    const std::string link = pairing_link(payload);
    try {
        const auto segments = qrcodegen::QrSegment::makeSegments(link.c_str());
        // The version range lets the encoder pick the smallest size that fits, and -1 lets it
        // choose the mask. With boostEcl off the level stays at MEDIUM even where a higher one
        // would fit in the same version.
        const auto qr = qrcodegen::QrCode::encodeSegments(
            segments, qrcodegen::QrCode::Ecc::MEDIUM, qrcodegen::QrCode::MIN_VERSION,
            qrcodegen::QrCode::MAX_VERSION, -1, /*boostEcl=*/false);
        return render_svg(qr);
    } catch (const qrcodegen::data_too_long&) {
        // data_too_long derives from std::exception, so this handler must come first to give the
        // fixed message that callers are promised.
        return fail(QrError{"data too long"});
    } catch (const std::exception& e) {
        return fail(QrError{e.what()});
    }
}

std::vector<std::string> address_hints(std::span<const InterfaceAddress> interfaces,
                                       std::uint16_t port) {
    std::vector<std::pair<bool, std::string>> pairs;
    for (const auto& [virtual_adapter, address] : reachable_ipv4(interfaces)) {
        // The flag leads the pair because pairs compare their first member first and false sorts
        // before true; the text decides only between adapters of the same sort.
        pairs.emplace_back(virtual_adapter, fmt::format("{}:{}", address.to_string(), port));
    }
    // Real adapters first; std::string compares byte by byte, so "192.168.1.100" sorts before
    // "192.168.1.20".
    std::sort(pairs.begin(), pairs.end());
    std::vector<std::string> hints;
    hints.reserve(pairs.size());
    for (auto& [virtual_adapter, text] : pairs) {
        if (hints.empty() || hints.back() != text) {
            hints.push_back(std::move(text));
        }
    }
    return hints;
}

std::vector<std::string> address_hints(std::uint16_t port) {
    auto interfaces = list_interface_addresses();
    // Hints are optional help, so a failed listing gives an empty list and pairing can go on
    // without them.
    if (!interfaces) {
        return {};
    }
    return address_hints(*interfaces, port);
}

std::string new_pairing_token(PairingTokens& tokens, MonotonicInstant now) {
    // Cleared before drawing, so earlier codes stop working even when the random source then
    // fails.
    tokens.pending.clear();
    std::array<std::uint8_t, kTokenBytes> bytes{};
    // RAND_bytes returns 1 only on success. The result is kept in a flag and tested before the
    // token can enter the pending list.
    const bool drawn = RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1;
    std::string token = base64url_encode(bytes);
    if (!drawn) {
        // A token that was not drawn from the secure source must never pair: it is handed out
        // but not kept, so the phone gets bad_token and the next code tries again.
        log::error(log::target::server, "random source failed; pairing code not usable");
        return token;
    }
    tokens.pending.push_back(PendingToken{token, now});
    return token;
}

bool peek_pairing_token(PairingTokens& tokens, std::string_view token, MonotonicInstant now) {
    // Even this query changes the list, since expired tokens are removed first; that is why it
    // takes the tokens by non-const reference and needs the caller's lock like the others.
    prune_expired(tokens, now);
    return find_token(tokens, token) != tokens.pending.end();
}

bool check_pairing_token(PairingTokens& tokens, std::string_view token, MonotonicInstant now) {
    // Pruning must come before the search: it keeps an expired token from matching, and erasing
    // afterwards could invalidate the iterator.
    prune_expired(tokens, now);
    auto it = find_token(tokens, token);
    if (it == tokens.pending.end()) {
        return false;
    }
    // Erasing the match is what makes a token one-time: a second check with the same text returns
    // false.
    tokens.pending.erase(it);
    return true;
}

}  // namespace marvolin
