// What the upload, pairing and information handlers share: file work on the blocking pool,
// JSON request bodies, and the short lookups in the core state's tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "server/api_error.hpp"
#include "server/router.hpp"
#include "storage/placement.hpp"
#include "support/error.hpp"
#include "support/json_reader.hpp"
#include "support/runtime.hpp"
#include "uploads.hpp"

namespace marvolin::server {

// The error of a file job that could not deliver its result, as an E.
template <class E>
E job_failed_error() {
    IoError error = IoError::other("background task failed");
    if constexpr (std::is_same_v<E, storage::StorageError>) {
        return storage::StorageError::from_io(std::move(error));
    } else {
        return error;
    }
}

// Runs F, which returns a Result<T> or Result<T, StorageError>, on the blocking pool. A job
// that could not deliver its result takes the road of any other I/O failure, as the error
// "background task failed".
template <class F, class R = std::invoke_result_t<F&>>
asio::awaitable<R> run_file_job(Runtime& runtime, F f) {
    auto result = co_await runtime.run_blocking(std::move(f));
    if (!result) {
        co_return R(fail(job_failed_error<typename R::error_type>()));
    }
    co_return std::move(*result);
}

// The body text as a T, or bad_request "Ungültiges JSON: " with the reader's fault and its
// position.
template <class T>
Result<T, ApiError> parse_json_request(std::string_view body) {
    auto value = json::read<T>(body);
    if (!value) {
        return fail(ApiError::invalid_json(value.error().message));
    }
    return std::move(*value);
}

// The folder name of the paired phone with this fingerprint.
std::optional<std::string> device_folder(CoreState& state, std::string_view fingerprint);

// A copy of the upload session UPLOAD_ID if it belongs to the phone FINGERPRINT.
std::optional<UploadSession> callers_session(CoreState& state, std::string_view upload_id,
                                             std::string_view fingerprint);

// The length of the session's temporary file, measured on the blocking pool.
asio::awaitable<Result<std::uint64_t>> temp_file_length(const ServiceContext& ctx,
                                                        std::string_view upload_id);
// The same, for a request that goes on with the session: when the file cannot be read, the
// session is lost and dropped.
asio::awaitable<std::optional<std::uint64_t>> live_temp_file_length(const ServiceContext& ctx,
                                                                    std::string_view upload_id);

}  // namespace marvolin::server
