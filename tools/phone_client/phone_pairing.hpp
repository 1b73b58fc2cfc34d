// Pairing as a phone does it: read the code the PC shows, pin the server certificate it names,
// and post the one-time token.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "pairing.hpp"
#include "phone_client.hpp"

namespace marvolin::phone {

// The payload of a pairing code: the pairing link, or the bare payload JSON.
tl::expected<PairingPayload, std::string> read_pairing_code(std::string_view code);

struct PairingOutcome {
    ClientOptions options;   // reaches the same server, pinned to its fingerprint
    PhoneResponse response;  // the reply to POST /pair, whatever its status
};

// Pins the code's server fingerprint and posts its token with DEVICE_NAME to "/pair". The server
// is BASE's host and port, or the code's first address hint when BASE has no port. A server
// with another certificate is refused before the token leaves the phone.
tl::expected<PairingOutcome, std::string> pair_with_code(
    std::string_view code, ClientOptions base, std::string_view device_name,
    std::string_view on_name_conflict = "replace");

}  // namespace marvolin::phone
