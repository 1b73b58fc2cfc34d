// A receiving service's state in a temporary data directory, with paired phones, a runtime and
// the service's router, for handing requests to the phone API in-process.
#pragma once

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.hpp"
#include "server/router.hpp"
#include "service/core_state.hpp"
#include "support/runtime.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::testing {

// The phones of every handler test; paired as "Pixel 8" and "Tab" unless a test pairs them.
inline constexpr std::string_view kPhone = "phone-fingerprint-aaaaaaaaaaaaaaaaaaaaaaaaaa";
inline constexpr std::string_view kOtherPhone = "other-fingerprint-bbbbbbbbbbbbbbbbbbbbbbbbbb";
// A phone that is not paired.
inline constexpr std::string_view kStranger = "stranger-fingerprint-cccccccccccccccccccccc";

// The hash text of BYTES.
std::string content_hash(std::string_view bytes);

// A body that hands out scripted reads one by one and records the time limit of each wait;
// after the script it ends.
class ScriptedBody final : public server::BodyStream {
public:
    explicit ScriptedBody(std::vector<server::BodyRead::Kind> kinds,
                          std::vector<std::string> chunks = {});
    static std::shared_ptr<ScriptedBody> data_then(std::vector<std::string> chunks,
                                                   server::BodyRead::Kind last);
    boost::asio::awaitable<server::BodyRead> next(std::chrono::milliseconds limit) override;

    std::vector<std::chrono::milliseconds> limits() const { return limits_; }

private:
    std::deque<server::BodyRead::Kind> kinds_;
    std::deque<std::string> chunks_;
    std::string current_;
    std::vector<std::chrono::milliseconds> limits_;
};

struct ServiceOptions {
    std::string server_name = "Büro-PC";
    bool paired_phones = true;
};

class ServiceFixture {
public:
    explicit ServiceFixture(ServiceOptions options = {});

    // A new state from the same data directory, as after a restart of the service.
    void reopen();

    server::Request request(std::string method, std::string path,
                            std::shared_ptr<server::BodyStream> body = nullptr,
                            std::string_view fingerprint = kPhone) const;

    // Hands REQUEST to the service's router, as a connection does; a router built for
    // CHUNK_STALL_LIMIT where one is given.
    server::Response call(server::Request request,
                          std::optional<std::chrono::milliseconds> chunk_stall_limit = {});
    // The same for a request with a buffered BODY; no FINGERPRINT is a request that lacks the
    // connection's client certificate.
    server::Response call(std::string method, std::string path, std::string body = {},
                          std::optional<std::string_view> fingerprint = kPhone);

    template <class T>
    T run(boost::asio::awaitable<T> aw) {
        auto result = runtime.block_on(std::move(aw));
        if (!result) {
            throw std::runtime_error(result.error().text());
        }
        return std::move(*result);
    }

    std::filesystem::path target() const { return dir / "target"; }
    std::filesystem::path data() const { return dir / "data"; }
    std::filesystem::path temp_file(std::string_view upload_id) const;
    std::vector<UploadSession> sessions();

    ServiceOptions options;
    TempDir dir;
    std::shared_ptr<FakeClock> clock;
    Runtime runtime{Runtime::Options{2, 4}};
    std::shared_ptr<service::CoreState> state;
    // The server's shutdown signal as the handlers see it.
    watch::Sender<bool> stop{false};
    server::ServiceContext ctx;
    std::shared_ptr<const server::Router> router;
};

}  // namespace marvolin::testing
