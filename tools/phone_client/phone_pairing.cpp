/*
 * Turns a pairing code into one POST to "/pair" and hands back the reply with the options that
 * reached the server. The code is read first, then its fingerprint and, if needed, its address go
 * into the caller's options, and only then is a client made. Each step that fails returns its
 * error text at once, so nothing is sent for a code that can't be read or has no usable address.
 */
#include "phone_pairing.hpp"

#include <charconv>

#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace marvolin::phone {

namespace {

// "a.b.c.d:port" into host and port.
bool use_hint(std::string_view hint, ClientOptions& options) {
    const auto colon = hint.rfind(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    unsigned port = 0;
    const std::string_view digits = hint.substr(colon + 1);
    // The end check refuses trailing characters: "80x" stops at the x. An empty port fails with
    // ec, and 70000 is refused before the cast could cut it to 16 bits.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) {
        return false;
    }
    // Written only once the port has passed, so a refused hint leaves options as they were.
    options.host = std::string(hint.substr(0, colon));
    options.port = static_cast<std::uint16_t>(port);
    return true;
}

}  // namespace

tl::expected<PairingPayload, std::string> read_pairing_code(std::string_view code) {
    if (code.starts_with("{")) {
        auto payload = json::read<PairingPayload>(code);
        if (!payload) {
            return tl::make_unexpected("not a pairing payload: " + payload.error().text());
        }
        return std::move(*payload);
    }
    if (auto payload = payload_from_link(code)) {
        return std::move(*payload);
    }
    return tl::make_unexpected(std::string("not a pairing link"));
}

tl::expected<PairingOutcome, std::string> pair_with_code(std::string_view code, ClientOptions base,
                                                         std::string_view device_name,
                                                         std::string_view on_name_conflict) {
    auto payload = read_pairing_code(code);
    if (!payload) {
        return tl::make_unexpected(payload.error());
    }
    ClientOptions options = std::move(base);
    // Replaces any fingerprint the caller put in base.
    options.server_fingerprint = payload->fp;
    // A port in base wins and the hints are not looked at. Otherwise only the first hint is tried,
    // and it overwrites the host as well.
    if (options.port == 0 &&
        (payload->hints.empty() || !use_hint(payload->hints.front(), options))) {
        return tl::make_unexpected(std::string("the pairing code names no usable address"));
    }

    const json::Json body = {{"v", kProtocolVersion},
                             {"token", payload->token},
                             {"device_name", std::string(device_name)},
                             {"on_name_conflict", std::string(on_name_conflict)}};
    auto text = json::write(body, json::Style::compact);
    if (!text) {
        return tl::make_unexpected("device name is not UTF-8: " + text.error().text());
    }
    PhoneClient client(options);
    auto response = client.send(
        PhoneRequest{"POST", "/pair", {{"content-type", "application/json"}}, std::move(*text)});
    if (!response) {
        return tl::make_unexpected(response.error());
    }
    // The client took its own copy of the options, so they can be moved out here.
    return PairingOutcome{std::move(options), std::move(*response)};
}

}  // namespace marvolin::phone
