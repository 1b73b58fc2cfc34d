// The transport-neutral request model: what the router and the handlers see of a request,
// whether it came over HTTP/1.1, HTTP/2 or straight from a test.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <tl/expected.hpp>

namespace marvolin::server {

namespace asio = boost::asio;

// One read of a streamed request body. DATA stays valid until the next read.
struct BodyRead {
    enum class Kind {
        data,     // DATA holds the next bytes (never empty)
        end,      // the body is complete
        timeout,  // no byte arrived within the time limit
        error,    // the client or the connection failed; ERROR says how
    };
    Kind kind = Kind::end;
    std::span<const std::uint8_t> data;
    std::string error;
};

// A request body that arrives while the handler runs. Reading slowly holds the client back
// (flow control), so memory per request stays bounded.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    virtual asio::awaitable<BodyRead> next(std::chrono::milliseconds limit) = 0;
    // Reads the next bytes into OUT (not empty); DATA then views the start of OUT. Transports
    // that can put the bytes there without a copy in between do so; by default they come
    // from next(). A reader uses either this or next() on one body, not both.
    virtual asio::awaitable<BodyRead> read_into(std::span<std::uint8_t> out,
                                                std::chrono::milliseconds limit);

private:
    std::span<const std::uint8_t> unread_;  // of the last next(), for read_into()
};

// A body already in memory (tests, and bodies a transport has buffered).
class BufferedBody final : public BodyStream {
public:
    explicit BufferedBody(std::string bytes, std::size_t chunk = 64 * 1024)
        : bytes_(std::move(bytes)), chunk_(chunk) {}
    asio::awaitable<BodyRead> next(std::chrono::milliseconds limit) override;

private:
    std::string bytes_;
    std::size_t chunk_;
    std::size_t offset_ = 0;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string path;  // without the query
    Headers headers;   // names in lower case
    // The client certificate's fingerprint, attached by the connection to every request.
    std::optional<std::string> client_fingerprint;
    std::shared_ptr<BodyStream> body;

    // The first header of that name (compared ignoring ASCII case).
    std::optional<std::string_view> header(std::string_view name) const;
};

struct Response {
    std::uint16_t status = 200;
    Headers headers;
    std::string body;

    static Response json(std::uint16_t status, std::string body);
    static Response text(std::uint16_t status, std::string body);
    static Response empty(std::uint16_t status);
    Response& with_header(std::string name, std::string value);
};

// Whether an answer with STATUS may carry a body and its length: not 1xx, 204 and 304.
bool status_allows_body(std::uint16_t status);

// Bodies that are read whole (the JSON bodies) are limited to this many bytes.
inline constexpr std::size_t kMaxWholeBody = 2 * 1024 * 1024;

// Reads the whole body; a body over LIMIT or one that cannot be read gives the plain-text
// refusal (413 or 400) as the error.
asio::awaitable<tl::expected<std::string, Response>> read_whole_body(
    Request& request, std::size_t limit = kMaxWholeBody);

}  // namespace marvolin::server
