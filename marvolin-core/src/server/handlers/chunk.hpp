// PATCH "/uploads/{upload_id}": appends one stretch of a file's bytes to its temporary file
// while feeding the upload's incremental hash, and once every byte is there checks the hash,
// files the upload into the target folder and indexes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/api_error.hpp"
#include "server/router.hpp"

namespace marvolin::server {

// How long a PATCH waits for the next body bytes before it gives the upload's slot back.
inline constexpr std::chrono::milliseconds kChunkStallLimit{30'000};

// The "upload-offset" header: optional "+" and decimal digits that fit in 64 bits, blanks
// around them allowed; none when the header is missing or anything else.
std::optional<std::uint64_t> parse_upload_offset(std::optional<std::string_view> value);

// A slot claimed in the state's running transfers, released when the last owner lets go. Writes
// running on the blocking pool own a share, so a slot outlives its request until every write it
// started has landed.
class TransferSlotGuard {
public:
    TransferSlotGuard(std::shared_ptr<CoreState> state, std::string upload_id)
        : state_(std::move(state)), upload_id_(std::move(upload_id)) {}
    ~TransferSlotGuard();
    TransferSlotGuard(const TransferSlotGuard&) = delete;
    TransferSlotGuard& operator=(const TransferSlotGuard&) = delete;

private:
    std::shared_ptr<CoreState> state_;
    std::string upload_id_;
};

// The whole PATCH with STALL_LIMIT as the longest wait for body bytes; the refusals come back
// as errors. The route's `handle_upload_chunk` runs it with kChunkStallLimit.
asio::awaitable<HandlerResult> receive_upload_chunk(const ServiceContext& ctx, Request& request,
                                                    const std::string& fingerprint,
                                                    std::string upload_id,
                                                    std::chrono::milliseconds stall_limit);

}  // namespace marvolin::server
