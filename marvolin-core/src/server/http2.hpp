// HTTP/2 on an established TLS stream: concurrent streams, flow-control credit returned only
// as handlers consume bodies, and a keep-alive PING.
#pragma once

#include <memory>
#include <string>

#include "server/connection.hpp"

namespace marvolin::server {

// The connection's own settings sent to the client.
inline constexpr std::uint32_t kMaxConcurrentStreams = 200;
inline constexpr std::int32_t kInitialWindow = 1024 * 1024;
inline constexpr std::uint32_t kMaxFrameSize = 16 * 1024;
inline constexpr std::uint32_t kMaxHeaderListSize = 16 * 1024;

// PREFETCHED holds bytes already read from STREAM (at least the client's preface start). GUARD
// learns when each stream's request begins, has come whole and ends, and may answer the late
// ones with 408.
asio::awaitable<ServeResult> serve_http2(std::shared_ptr<TlsStream> stream, std::string prefetched,
                                         Handler handler, const ConnectionOptions& options,
                                         std::shared_ptr<StrangerGuard> guard);

}  // namespace marvolin::server
