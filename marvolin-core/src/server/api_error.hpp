// The refusals of the phone API: a code, an HTTP status and a German message for the phone's
// user, sent as {"error":..,"message":..} (plus "offset" for an offset mismatch).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "server/http.hpp"
#include "storage/placement.hpp"
#include "support/error.hpp"

namespace marvolin::server {

struct ApiError {
    std::optional<std::uint64_t> offset;
    std::string message;
    std::string_view code;
    std::uint16_t status = 500;

    static ApiError bad_request(std::string message);
    // A body that is no valid request; DETAIL is the reader's fault and its position.
    static ApiError invalid_json(std::string_view detail);
    static ApiError missing_name();
    static ApiError invalid_hash();
    static ApiError missing_upload_offset();
    static ApiError chunk_too_large(std::uint64_t announced_size);
    static ApiError not_paired();
    static ApiError bad_token();
    static ApiError not_found();
    static ApiError unknown_upload();
    static ApiError name_taken(std::string_view folder_name);
    static ApiError offset_mismatch(std::uint64_t offset);
    static ApiError busy();
    static ApiError hash_mismatch();
    static ApiError client_too_old(std::uint64_t protocol);
    static ApiError server_too_old(std::uint64_t protocol);
    static ApiError storage_unavailable(std::string_view text);
    static ApiError internal(std::string message);
    static ApiError no_space();

    friend bool operator==(const ApiError&, const ApiError&) = default;
};

// An unusable target folder becomes storage_unavailable with the folder and the error; any
// other storage failure becomes internal with the I/O error's text.
ApiError storage_error_to_api(const storage::StorageError& error);
// "Zielordner nicht beschreibbar: " and the text of the I/O error that hit the temporary file.
ApiError storage_unavailable_error(std::string_view text);
ApiError internal_error(const IoError& error);
// Pairing: the device list could not be saved, a device index could not be taken over.
ApiError device_list_error(const IoError& error);
ApiError index_adoption_error(const IoError& error);

Response api_error_response(const ApiError& error);

// The plain-text refusals below the API: a request that lacks the connection's client
// fingerprint (only a fault in the server's own wiring leads here), a known path with another
// method (ALLOW lists the path's methods), a whole body over its limit or not readable, an
// "{upload_id}" segment that does not decode to text, and a handler that failed outright.
Response missing_fingerprint_response();
Response method_not_allowed_response(std::string allow);
Response body_too_large_response();
Response unreadable_body_response(std::string_view reason);
Response invalid_path_segment_response();
Response internal_failure_response();

}  // namespace marvolin::server
