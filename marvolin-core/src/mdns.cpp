/*
 * Announces the server over mDNS and announces it again when the machine's addresses change.
 * mdns_announce starts a responder, collects the local addresses, builds and registers a record,
 * then hands the responder to an MdnsAdvertisement, which owns it from there and withdraws the
 * record when stopped or destroyed. The advertisement also keeps the name, fingerprint, port and
 * addresses, because mdns_reannounce rebuilds the record from them and compares the addresses to
 * see whether anything changed.
 */
#include "mdns.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/unicode.hpp"

namespace marvolin {

namespace {

constexpr std::string_view kProtocolVersionText = "1";
// Upper limit for waiting on a withdrawal; the code goes on afterwards whether or not it has
// finished.
constexpr auto kUnregisterWait = std::chrono::milliseconds(500);

using boost::asio::ip::address_v4;

}  // namespace

MdnsAdvertisement::MdnsAdvertisement(std::unique_ptr<MdnsResponder> responder,
                                     std::string full_name, std::string server_name,
                                     std::string fingerprint, Ipv4List addresses,
                                     std::uint16_t port)
    : responder_(std::move(responder)),
      full_name_(std::move(full_name)),
      server_name_(std::move(server_name)),
      fingerprint_(std::move(fingerprint)),
      addresses_(std::move(addresses)),
      port_(port) {}

MdnsAdvertisement::~MdnsAdvertisement() {
    stop();
}

MdnsAdvertisement& MdnsAdvertisement::operator=(MdnsAdvertisement&& other) noexcept {
    if (this != &other) {
        // The record announced so far is withdrawn before its responder is replaced. The self
        // check above matters because stop() would otherwise end the very announcement being kept.
        stop();
        responder_ = std::move(other.responder_);
        full_name_ = std::move(other.full_name_);
        server_name_ = std::move(other.server_name_);
        fingerprint_ = std::move(other.fingerprint_);
        addresses_ = std::move(other.addresses_);
        port_ = other.port_;
    }
    return *this;
}

void MdnsAdvertisement::stop() {
    // A null responder means stopped or moved from, so a second stop(), such as the destructor's
    // after an explicit one, does nothing.
    if (!responder_) {
        return;
    }
    auto withdrawn = responder_->unregister(full_name_);
    // The withdrawal gets its time before shutdown() ends the responder that carries it out.
    withdrawn.wait_for(kUnregisterWait);
    responder_->shutdown();
    responder_.reset();
}

// Turns a server name into a label of lower-case letters, digits and single hyphens. "My PC (2)"
// maps to "my-pc-2-" and gives "kolvanta-my-pc-2"; an empty name, or one with no ASCII letter or
// digit, gives just "kolvanta".
std::string mdns_instance_label(std::string_view server_name) {
    std::string mapped;
    for (char c : server_name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        const bool upper = c >= 'A' && c <= 'Z';
        // Every byte of a non-ASCII character becomes "-" too; the runs collapse below.
        const char out = keep ? c : upper ? static_cast<char>(c - 'A' + 'a') : '-';
        if (out == '-' && !mapped.empty() && mapped.back() == '-') {
            continue;
        }
        mapped.push_back(out);
    }
    const auto first = mapped.find_first_not_of('-');
    if (first == std::string::npos) {
        return "kolvanta";
    }
    const auto last = mapped.find_last_not_of('-');
    return "kolvanta-" + mapped.substr(first, last - first + 1);
}

Ipv4List local_addresses(std::span<const InterfaceAddress> interfaces) {
    std::vector<std::pair<bool, address_v4>> pairs;
    for (const auto& [virtual_adapter, address] : reachable_ipv4(interfaces)) {
        pairs.emplace_back(virtual_adapter, address);
    }
    // address_v4 compares as a 32-bit number, which is octet by octet.
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    Ipv4List out;
    out.reserve(pairs.size());
    for (const auto& [virtual_adapter, address] : pairs) {
        out.push_back(address);
    }
    return out;
}

Ipv4List local_addresses() {
    auto interfaces = list_interface_addresses();
    if (!interfaces) {
        // A failed listing looks like having no addresses, which mdns_reannounce takes as no
        // change, so the current announcement stays up.
        return {};
    }
    return local_addresses(*interfaces);
}

std::string address_list_text(std::span<const address_v4> addresses) {
    std::string out = "[";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += addresses[i].to_string();
    }
    out += "]";
    return out;
}

Result<MdnsServiceRecord, MdnsError> mdns_service_info(std::string_view server_name,
                                                       std::string_view fingerprint,
                                                       std::uint16_t port,
                                                       std::span<const address_v4> addresses) {
    // Only the host name uses the mapped label; the record gets the server name as given. "My PC"
    // becomes the host "kolvanta-my-pc.local.", with the closing dot of a fully qualified name.
    const std::string host_name = mdns_instance_label(server_name) + ".local.";
    const std::array<MdnsTxtEntry, 2> txt = {
        MdnsTxtEntry{"v", std::string(kProtocolVersionText)},
        MdnsTxtEntry{"fp", std::string(fingerprint)},
    };
    return make_service_record(kMdnsServiceType, server_name, host_name, addresses, port, txt);
}

Result<MdnsAdvertisement, MdnsError> mdns_announce(std::string_view server_name,
                                                   std::string_view fingerprint,
                                                   std::uint16_t port) {
    auto responder = MdnsResponder::start();
    if (!responder) {
        return fail(responder.error());
    }
    Ipv4List addresses = local_addresses();
    auto record = mdns_service_info(server_name, fingerprint, port, addresses);
    if (!record) {
        return fail(record.error());
    }
    if (auto registered = (*responder)->register_record(*record); !registered) {
        return fail(registered.error());
    }
    log::info(log::target::mdns, "mDNS announce started",
              {log::text("fullname", record->full_name), log::number("port", port),
               log::display("addrs", address_list_text(addresses))});
    return MdnsAdvertisement(std::move(*responder), record->full_name, std::string(server_name),
                             std::string(fingerprint), std::move(addresses), port);
}

Result<bool, MdnsError> mdns_reannounce(MdnsAdvertisement& advertisement,
                                        std::span<const address_v4> addresses) {
    // Returns false when there is nothing to do. This is tested before the responder, so even a
    // stopped advertisement gives an error only for a new, non-empty list.
    if (addresses.empty() || std::ranges::equal(addresses, advertisement.addresses_)) {
        return false;
    }
    if (!advertisement.responder_) {
        return fail(MdnsError{"the mDNS advertisement was stopped"});
    }
    // The old record goes first, under the name it was registered with; full_name_ is replaced
    // only further down.
    auto withdrawn = advertisement.responder_->unregister(advertisement.full_name_);
    withdrawn.wait_for(kUnregisterWait);
    auto record = mdns_service_info(advertisement.server_name_, advertisement.fingerprint_,
                                    advertisement.port_, addresses);
    if (!record) {
        return fail(record.error());
    }
    // Set before registering, so that a later stop() withdraws the name of the new record.
    advertisement.full_name_ = record->full_name;
    if (auto registered = advertisement.responder_->register_record(*record); !registered) {
        return fail(registered.error());
    }
    Ipv4List renewed(addresses.begin(), addresses.end());
    log::info(log::target::mdns, "mDNS re-announced with new addresses",
              {log::display("old", address_list_text(advertisement.addresses_)),
               log::display("new", address_list_text(renewed))});
    // Replaced only once the registration has succeeded, so after a failure a call with the same
    // new addresses still counts as a change and tries again. The log call above also needs the
    // old list.
    advertisement.addresses_ = std::move(renewed);
    return true;
}

Result<bool, MdnsError> mdns_reannounce(MdnsAdvertisement& advertisement) {
    const Ipv4List addresses = local_addresses();
    return mdns_reannounce(advertisement, addresses);
}

}  // namespace marvolin
