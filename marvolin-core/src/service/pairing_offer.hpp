// The pairing offer the desktop shell shows: a fresh one-time token on the running service and
// the payload that carries it to the phone.
#pragma once

#include <cstdint>
#include <span>

#include "pairing.hpp"
#include "platform/network_interfaces.hpp"

namespace marvolin::service {

struct CoreState;

// Issues a fresh token (the earlier one stops working) and the payload that carries it, with
// hints for PORT. Never fails.
PairingPayload start_pairing(CoreState& state, std::uint16_t port);
PairingPayload start_pairing(CoreState& state, std::uint16_t port,
                             std::span<const InterfaceAddress> interfaces);
// Ends the offer: every pending token is refused from now on.
void clear_pairing_tokens(CoreState& state);

}  // namespace marvolin::service
