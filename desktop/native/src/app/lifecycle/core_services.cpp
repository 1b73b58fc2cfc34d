/*
 * Passes the shell's three service calls on to the real functions, adding the runtime, address and
 * options fixed at construction. An announcement comes back wrapped in a handle whose lifetime is
 * that of the network record.
 */
#include "app/lifecycle/core_services.hpp"

namespace marvolin::desktop {

namespace {

class MdnsAdvertisementHandle final : public Advertisement {
public:
    explicit MdnsAdvertisementHandle(MdnsAdvertisement advertisement)
        : advertisement_(std::move(advertisement)) {}
    Result<bool, MdnsError> reannounce() override { return mdns_reannounce(advertisement_); }

private:
    MdnsAdvertisement advertisement_;  // its destructor withdraws the record
};

}  // namespace

LiveCoreServices::LiveCoreServices(Runtime& runtime, boost::asio::ip::address address,
                                   server::ServerOptions options)
    : runtime_(runtime), address_(std::move(address)), options_(std::move(options)) {}

Result<std::shared_ptr<service::CoreState>, service::CoreError> LiveCoreServices::open_core_state(
    const std::filesystem::path& data_dir, Config config) {
    return service::open_core_state(data_dir, std::move(config));
}

Result<server::ServerHandle> LiveCoreServices::bind_server(
    std::shared_ptr<service::CoreState> state, std::uint16_t preferred_port) {
    // The address and options are copied, not moved, because the same object binds again at each
    // restart.
    return server::bind_server(runtime_, std::move(state), address_, preferred_port, options_);
}

Result<std::unique_ptr<Advertisement>, MdnsError> LiveCoreServices::mdns_announce(
    std::string_view server_name, std::string_view fingerprint, std::uint16_t port) {
    // The namespace is needed: the bare name would find this member function instead. The port is
    // the caller's, so the server must be bound first.
    auto advertisement = marvolin::mdns_announce(server_name, fingerprint, port);
    if (!advertisement) {
        return fail(advertisement.error());
    }
    return std::make_unique<MdnsAdvertisementHandle>(std::move(*advertisement));
}

}  // namespace marvolin::desktop
