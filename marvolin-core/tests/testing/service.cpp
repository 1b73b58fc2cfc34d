#include "testing/service.hpp"

#include <stdexcept>

#include "hash.hpp"
#include "server/handlers/block_writer.hpp"
#include "storage/placement.hpp"

namespace marvolin::testing {

std::string content_hash(std::string_view bytes) {
    Blake3Hasher hasher;
    hasher.update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return hash_text(hasher.finalize());
}

ScriptedBody::ScriptedBody(std::vector<server::BodyRead::Kind> kinds,
                           std::vector<std::string> chunks)
    : kinds_(kinds.begin(), kinds.end()), chunks_(chunks.begin(), chunks.end()) {}

std::shared_ptr<ScriptedBody> ScriptedBody::data_then(std::vector<std::string> chunks,
                                                      server::BodyRead::Kind last) {
    std::vector<server::BodyRead::Kind> kinds(chunks.size(), server::BodyRead::Kind::data);
    kinds.push_back(last);
    return std::make_shared<ScriptedBody>(std::move(kinds), std::move(chunks));
}

boost::asio::awaitable<server::BodyRead> ScriptedBody::next(std::chrono::milliseconds limit) {
    using Kind = server::BodyRead::Kind;
    limits_.push_back(limit);
    if (kinds_.empty()) {
        co_return server::BodyRead{Kind::end, {}, {}};
    }
    Kind kind = kinds_.front();
    kinds_.pop_front();
    if (kind == Kind::data) {
        current_ = std::move(chunks_.front());
        chunks_.pop_front();
        co_return server::BodyRead{
            kind, {reinterpret_cast<const std::uint8_t*>(current_.data()), current_.size()}, {}};
    }
    co_return server::BodyRead{kind, {}, kind == Kind::error ? "connection reset" : ""};
}

ServiceFixture::ServiceFixture(ServiceOptions options_in)
    : options(std::move(options_in)), clock(std::make_shared<FakeClock>()) {
    reopen();
    if (!options.paired_phones) {
        return;
    }
    state->devices.with([](DeviceStore& store) {
        store.devices.push_back(PairedDevice{std::string(kPhone), "Pixel 8", "Pixel 8", "", {}});
        store.devices.push_back(PairedDevice{std::string(kOtherPhone), "Tab", "Tab", "", {}});
        (void)save_devices(store);
    });
}

void ServiceFixture::reopen() {
    state = nullptr;
    auto opened = service::open_core_state(data(), Config{target(), options.server_name}, clock);
    if (!opened) {
        throw std::runtime_error(opened.error().text);
    }
    state = *opened;
    ctx = server::ServiceContext{state, &runtime, server::kChunkStallLimit,
                                 std::make_shared<server::WriteBlockPool>(), stop.subscribe()};
    router = server::build_router(ctx);
}

server::Response ServiceFixture::call(server::Request request,
                                      std::optional<std::chrono::milliseconds> chunk_stall_limit) {
    if (!chunk_stall_limit) {
        return run(router->handle(std::move(request)));
    }
    server::ServiceContext limited = ctx;
    limited.chunk_stall_limit = *chunk_stall_limit;
    auto own_router = server::build_router(limited);
    return run(own_router->handle(std::move(request)));
}

server::Response ServiceFixture::call(std::string method, std::string path, std::string body,
                                      std::optional<std::string_view> fingerprint) {
    server::Request r = request(std::move(method), std::move(path),
                                std::make_shared<server::BufferedBody>(std::move(body)));
    r.client_fingerprint.reset();
    if (fingerprint) {
        r.client_fingerprint = std::string(*fingerprint);
    }
    return call(std::move(r));
}

server::Request ServiceFixture::request(std::string method, std::string path,
                                        std::shared_ptr<server::BodyStream> body,
                                        std::string_view fingerprint) const {
    server::Request r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.client_fingerprint = std::string(fingerprint);
    r.body = std::move(body);
    return r;
}

std::filesystem::path ServiceFixture::temp_file(std::string_view upload_id) const {
    return storage::temp_dir_path(target(), upload_id);
}

std::vector<UploadSession> ServiceFixture::sessions() {
    return state->sessions.with([](SessionStore& s) { return s.sessions; });
}

}  // namespace marvolin::testing
