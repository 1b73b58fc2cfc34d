// Pairing: the one-time token, the payload a phone reads from the QR code or the link, and the
// address hints by which it can reach this PC without DNS-SD.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network_interfaces.hpp"
#include "support/clock.hpp"
#include "support/error.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace marvolin {

// The protocol version this server speaks, and the lowest one of the phone app it accepts.
inline constexpr std::uint32_t kProtocolVersion = 1;
inline constexpr std::uint32_t kMinClientProtocol = 1;

// The page the pairing link points at; the payload travels in the link's fragment, so it never
// reaches that page's server.
inline constexpr std::string_view kPairingPageAddress = "https://marvolin.app/pair";

struct PairingPayload {
    std::uint32_t v = kProtocolVersion;
    std::string name;  // the server name
    std::string fp;    // the server certificate's fingerprint
    std::string token;
    std::vector<std::string> hints;  // "ip:port"

    friend bool operator==(const PairingPayload&, const PairingPayload&) = default;
};

// {"v","name","fp","token","hints"}, compact, non-ASCII as UTF-8.
std::string pairing_payload_json(const PairingPayload& payload);
// The pairing page address, "#" and the payload JSON as unpadded base64url.
std::string pairing_link(const PairingPayload& payload);
// The payload a pairing link carries; none when the link has no fragment or the fragment is no
// payload.
std::optional<PairingPayload> payload_from_link(std::string_view link);

// What a phone wants when its folder name is already another phone's.
enum class OnNameConflict {
    replace,  // pair over the older device
    ask,      // do not pair; answer name_taken so that the phone can ask its user
};

// The body of POST "/pair".
struct PairRequest {
    std::uint32_t v = 0;
    std::string token;
    std::string device_name;
    OnNameConflict on_name_conflict = OnNameConflict::replace;
};

// The success reply of POST "/pair": the phone's folder name and the server name.
struct PairResponse {
    std::string device_name;
    std::string server_name;
};

// {"device_name","server_name"}, compact.
std::string pair_response_json(const PairResponse& response);

struct QrError {
    std::string message;
};

// The pairing link as a QR code at error-correction level M in the smallest version that holds
// it, drawn as SVG at least 320 pixels square. Fails only when the link does not fit ("data
// too long").
Result<std::string, QrError> pairing_qr_svg(const PairingPayload& payload);

// "ip:port" for every IPv4 address that is neither loopback nor link-local: real adapters
// first, then by text byte by byte, without repeats.
std::vector<std::string> address_hints(std::span<const InterfaceAddress> interfaces,
                                       std::uint16_t port);
// The same over the platform's interface list; no hints when it cannot be read.
std::vector<std::string> address_hints(std::uint16_t port);

// The one-time tokens on offer. A token is valid for LIFETIME from its creation; a new one
// replaces all earlier ones.
struct PendingToken {
    std::string token;
    MonotonicInstant created;
};

struct PairingTokens {
    std::vector<PendingToken> pending;
    std::chrono::seconds lifetime{600};
};

// The token functions run with the pairing lock held by the caller.
//
// Drops every pending token and issues a new one valid for the tokens' lifetime from NOW.
std::string new_pairing_token(PairingTokens& tokens, MonotonicInstant now);
// Whether TOKEN is pending and valid; only expired tokens are removed.
bool peek_pairing_token(PairingTokens& tokens, std::string_view token, MonotonicInstant now);
// Like peek, and a matching token is consumed.
bool check_pairing_token(PairingTokens& tokens, std::string_view token, MonotonicInstant now);
}  // namespace marvolin

template <>
struct marvolin::json::Decode<marvolin::PairingPayload> {
    static Parsed<PairingPayload> from(const Value& v);
};

template <>
struct marvolin::json::Decode<marvolin::OnNameConflict> {
    static Parsed<OnNameConflict> from(const Value& v);
};

template <>
struct marvolin::json::Decode<marvolin::PairRequest> {
    static Parsed<PairRequest> from(const Value& v);
};
