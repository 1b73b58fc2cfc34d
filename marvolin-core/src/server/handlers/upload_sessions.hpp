// Opening and inspecting upload sessions: POST "/uploads" answers a file the phone's index
// holds as a duplicate, resumes an open session for the same file or creates a new one;
// GET "/uploads/{upload_id}" tells how many bytes of a session have arrived.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "server/api_error.hpp"
#include "uploads.hpp"

namespace marvolin::server {

// Space kept free on the target volume beside every file: 500 MiB.
inline constexpr std::uint64_t kFreeSpaceReserve = 524'288'000;

// The body text as an upload request, or bad_request "Ungültiges JSON: " with the reader's
// fault and its position.
Result<UploadRequest, ApiError> parse_upload_request(std::string_view body);

// A name that is blank after trimming, or a hash that is not the canonical 43-character text.
std::optional<ApiError> validate_upload_request(const UploadRequest& request);

// Whether a file of SIZE bytes leaves the reserve free on a volume with FREE bytes available.
bool has_room_for(std::uint64_t size, std::uint64_t free);

}  // namespace marvolin::server
