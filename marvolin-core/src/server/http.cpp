/*
 * Copies streamed body pieces into a caller's buffer, hands out in-memory bodies in chunks,
 * collects whole bodies up to a limit and builds plain answers. read_whole_body() pulls through
 * read_into(), whose default version takes pieces from next(), so one loop serves every kind of
 * body. Both sides keep their place between calls, so a body can be read only once.
 */
#include "server/http.hpp"

#include <algorithm>

#include "server/api_error.hpp"
#include "support/unicode.hpp"

namespace marvolin::server {

asio::awaitable<BodyRead> BodyStream::read_into(std::span<std::uint8_t> out,
                                                std::chrono::milliseconds limit) {
    // LIMIT counts only when a new piece is needed; leftovers are handed out without waiting. With
    // a 100-byte piece and a 64-byte OUT, the first call gives 64 bytes and the second 36, even if
    // OUT has more room.
    if (unread_.empty()) {
        BodyRead read = co_await next(limit);
        if (read.kind != BodyRead::Kind::data) {
            co_return read;
        }
        // This is a view, not a copy. It stays valid because next() is not called again until it
        // is used up.
        unread_ = read.data;
    }
    std::size_t n = std::min(out.size(), unread_.size());
    std::copy_n(unread_.begin(), n, out.begin());
    unread_ = unread_.subspan(n);
    co_return BodyRead{BodyRead::Kind::data, out.first(n), {}};
}

asio::awaitable<BodyRead> BufferedBody::next(std::chrono::milliseconds) {
    if (offset_ >= bytes_.size()) {
        co_return BodyRead{BodyRead::Kind::end, {}, {}};
    }
    std::size_t n = std::min(chunk_, bytes_.size() - offset_);
    auto* start = reinterpret_cast<const std::uint8_t*>(bytes_.data() + offset_);
    offset_ += n;
    co_return BodyRead{BodyRead::Kind::data, {start, n}, {}};
}

// The view points into the stored headers, so it must not outlive the request or a change to them.
std::optional<std::string_view> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equal_ignoring_ascii_case(key, name)) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

Response Response::json(std::uint16_t status, std::string body) {
    return Response{status, {{"content-type", "application/json"}}, std::move(body)};
}

Response Response::text(std::uint16_t status, std::string body) {
    return Response{status, {{"content-type", "text/plain; charset=utf-8"}}, std::move(body)};
}

Response Response::empty(std::uint16_t status) {
    return Response{status, {}, {}};
}

// Appends without replacing: a name added twice stays in the list twice.
Response& Response::with_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// A whole body is read straight into the text, which grows as bytes come: a client that sends
// its small JSON body slowly holds a KiB or two meanwhile, not a transfer buffer.
constexpr std::size_t kFirstWholeBodyRead = 1024;

asio::awaitable<tl::expected<std::string, Response>> read_whole_body(Request& request,
                                                                     std::size_t limit) {
    std::string out;
    if (!request.body) {
        co_return out;
    }
    for (;;) {
        const std::size_t had = out.size();
        if (out.capacity() - had < kFirstWholeBodyRead / 2) {
            out.reserve(std::max(kFirstWholeBodyRead, 2 * had));
        }
        // One byte past the limit is enough to know the body is over it.
        const std::size_t room = std::min(out.capacity() - had, limit + 1 - had);
        // Earlier rounds returned once the size passed LIMIT, so room is at least 1 and OUT is
        // never empty. With a limit of 10 and 8 bytes held, at most 3 are asked for.
        out.resize(had + room);
        // The transports bound the wait themselves; whole bodies get no limit of their own.
        BodyRead read = co_await request.body->read_into(
            std::span(reinterpret_cast<std::uint8_t*>(out.data()) + had, room),
            std::chrono::hours(24));
        // Cuts off the part the read did not fill, so no padding zeros stay in the text.
        out.resize(had + (read.kind == BodyRead::Kind::data ? read.data.size() : 0));
        switch (read.kind) {
            case BodyRead::Kind::data:
                if (out.size() > limit) {
                    co_return tl::make_unexpected(body_too_large_response());
                }
                break;
            case BodyRead::Kind::end:
                co_return out;
            case BodyRead::Kind::timeout:
            case BodyRead::Kind::error:
                co_return tl::make_unexpected(unreadable_body_response(read.error));
        }
    }
}

// When this is false, write_response() leaves out both the body and its length.
bool status_allows_body(std::uint16_t status) {
    return status >= 200 && status != 204 && status != 304;
}

}  // namespace marvolin::server
