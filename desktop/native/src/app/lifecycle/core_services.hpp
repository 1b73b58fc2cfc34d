// The seam between the shell and the receiving service: opening the service state, binding
// the server and announcing it. The program binds all IPv4 addresses and advertises on the
// network; tests bind loopback and stand in for the advertisement.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "config.hpp"
#include "mdns.hpp"
#include "server/server.hpp"
#include "service/core_state.hpp"
#include "support/runtime.hpp"

namespace marvolin::desktop {

// A running DNS-SD advertisement; dropping it withdraws the record.
class Advertisement {
public:
    virtual ~Advertisement() = default;
    // Renews the record when the PC's addresses changed: yes when it did.
    virtual Result<bool, MdnsError> reannounce() = 0;
};

class CoreServices {
public:
    virtual ~CoreServices() = default;

    virtual Result<std::shared_ptr<service::CoreState>, service::CoreError> open_core_state(
        const std::filesystem::path& data_dir, Config config) = 0;
    // Runs the bind to completion on the runtime; the caller waits and must not be a worker.
    virtual Result<server::ServerHandle> bind_server(std::shared_ptr<service::CoreState> state,
                                                     std::uint16_t preferred_port) = 0;
    virtual Result<std::unique_ptr<Advertisement>, MdnsError> mdns_announce(
        std::string_view server_name, std::string_view fingerprint, std::uint16_t port) = 0;
};

// The receiving service as the program runs it: bound to ADDRESS (0.0.0.0 in the program),
// advertised by the embedded responder. RUNTIME outlives it.
class LiveCoreServices final : public CoreServices {
public:
    LiveCoreServices(Runtime& runtime, boost::asio::ip::address address,
                     server::ServerOptions options = {});

    Result<std::shared_ptr<service::CoreState>, service::CoreError> open_core_state(
        const std::filesystem::path& data_dir, Config config) override;
    Result<server::ServerHandle> bind_server(std::shared_ptr<service::CoreState> state,
                                             std::uint16_t preferred_port) override;
    Result<std::unique_ptr<Advertisement>, MdnsError> mdns_announce(std::string_view server_name,
                                                                    std::string_view fingerprint,
                                                                    std::uint16_t port) override;

private:
    Runtime& runtime_;
    boost::asio::ip::address address_;
    server::ServerOptions options_;
};

}  // namespace marvolin::desktop
