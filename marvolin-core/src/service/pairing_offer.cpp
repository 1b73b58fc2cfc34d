/*
 * Builds what a phone needs to pair by combining a newly made token with the server's name, its
 * fingerprint and the address hints. The shorter overload lists the interfaces itself and hands
 * them to the longer one, which does the work.
 */
#include "service/pairing_offer.hpp"

#include "service/core_state.hpp"

namespace marvolin::service {

PairingPayload start_pairing(CoreState& state, std::uint16_t port,
                             std::span<const InterfaceAddress> interfaces) {
    const MonotonicInstant now = state.clock->monotonic_now();
    std::string token =
        state.pairing.with([&](PairingTokens& t) { return new_pairing_token(t, now); });
    return PairingPayload{
        .v = kProtocolVersion,
        .name = state.config.server_name,
        .fp = state.identity.fingerprint,
        .token = std::move(token),
        .hints = address_hints(interfaces, port),
    };
}

PairingPayload start_pairing(CoreState& state, std::uint16_t port) {
    auto interfaces = list_interface_addresses();
    // A failed listing becomes an empty span, so the offer is still made. The span only borrows
    // from `interfaces`, which outlives the call.
    return start_pairing(state, port,
                         interfaces ? std::span<const InterfaceAddress>(*interfaces)
                                    : std::span<const InterfaceAddress>());
}

void clear_pairing_tokens(CoreState& state) {
    state.pairing.with([](PairingTokens& t) { t.pending.clear(); });
}

}  // namespace marvolin::service
