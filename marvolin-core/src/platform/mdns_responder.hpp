// The multicast DNS responder: the embedded Avahi core running on a thread of its own. Every
// call from other threads reaches that thread as a queued job, so the Avahi server is only ever
// touched by the thread that owns it.
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>

#include "support/error.hpp"

namespace marvolin {

// A failure reported by the responder or its record builder.
struct MdnsError {
    std::string message;

    friend bool operator==(const MdnsError&, const MdnsError&) = default;
};

struct MdnsTxtEntry {
    std::string key;
    std::string value;

    friend bool operator==(const MdnsTxtEntry&, const MdnsTxtEntry&) = default;
};

// One service instance as the responder publishes it.
struct MdnsServiceRecord {
    std::string service_type;   // "_x._tcp.local."
    std::string instance_name;  // as given, unescaped
    std::string full_name;      // escaped instance name, ".", service type
    std::string host_name;      // "label.local."
    std::uint16_t port = 0;
    // Empty: the responder publishes the host's addresses itself.
    std::vector<boost::asio::ip::address_v4> addresses;
    std::vector<MdnsTxtEntry> txt;

    bool automatic_addresses() const { return addresses.empty(); }
};

// Checks the TXT entries (key ASCII, printable and without "=", entry at most 255 bytes) and
// forms the full name, with "." and "\" in the instance name escaped by a "\".
Result<MdnsServiceRecord, MdnsError> make_service_record(
    std::string_view service_type, std::string_view instance_name, std::string_view host_name,
    std::span<const boost::asio::ip::address_v4> addresses, std::uint16_t port,
    std::span<const MdnsTxtEntry> txt);

// From now on the responder library's own messages (which it would otherwise write to standard
// error) become log events, each at the level the library gives it. start() calls it.
void route_responder_log();

class MdnsResponder {
public:
    // Opens the responder's sockets and starts its thread.
    static Result<std::unique_ptr<MdnsResponder>, MdnsError> start();

    // Shuts down (see shutdown()).
    ~MdnsResponder();
    MdnsResponder(const MdnsResponder&) = delete;
    MdnsResponder& operator=(const MdnsResponder&) = delete;

    // Publishes RECORD until it is unregistered by its full name; returns once the responder
    // has accepted or refused it (probing and announcing go on afterwards).
    Result<void, MdnsError> register_record(const MdnsServiceRecord& record);
    // Withdraws the record (goodbye packets). The future is ready once the goodbyes had their
    // turn to be sent; an unknown name is ready at once.
    std::future<void> unregister(std::string_view full_name);
    // Withdraws everything and stops the thread, waiting for it: at most the shutdown grace
    // (200 ms) for the goodbyes.
    void shutdown();

    struct Loop;

private:
    explicit MdnsResponder(std::shared_ptr<Loop> loop);
    std::shared_ptr<Loop> loop_;
};

}  // namespace marvolin
