/*
 * Builds the refusals the server sends and turns them into HTTP responses. The named factories fix
 * code, status and German text in one place, through make or bad_request. The functions after them
 * translate storage and I/O errors into such refusals, and api_error_response writes one as JSON
 * under the error's own status. The remaining responses bypass ApiError and go out as plain text
 * or, for a wrong method, with an empty body.
 */
#include "server/api_error.hpp"

#include <fmt/format.h>

#include "support/json_writer.hpp"

namespace marvolin::server {

namespace {

// CODE is kept as a view, not copied, so it must outlive the error; the callers here pass string
// literals. The offset starts empty, and only offset_mismatch fills it in.
ApiError make(std::string_view code, std::uint16_t status, std::string message) {
    return ApiError{std::nullopt, std::move(message), code, status};
}

// The compact error body.
std::string error_body(const ApiError& error) {
    json::Json body;
    body["error"] = error.code;
    body["message"] = error.message;
    // Tests presence, not value: offset 0 is written too, while an error without an offset gets no
    // such key.
    if (error.offset) {
        body["offset"] = *error.offset;
    }
    // The codes and messages are our own UTF-8 texts; a message carrying a path or an OS text
    // that is not valid UTF-8 is written with replacement characters rather than failing.
    return json::write_replacing(body, json::Style::compact);
}

}  // namespace

// The factories for malformed requests below go through here, so they share code and status and
// differ only in the message.
ApiError ApiError::bad_request(std::string message) {
    return make("bad_request", 400, std::move(message));
}
ApiError ApiError::invalid_json(std::string_view detail) {
    return bad_request("Ungültiges JSON: " + std::string(detail));
}
ApiError ApiError::missing_name() {
    return bad_request("name fehlt");
}
ApiError ApiError::invalid_hash() {
    return bad_request("hash muss ein base64url-kodierter BLAKE3-Hash sein");
}
ApiError ApiError::missing_upload_offset() {
    return bad_request("Header Upload-Offset fehlt oder ist ungültig");
}
ApiError ApiError::chunk_too_large(std::uint64_t announced_size) {
    return bad_request(
        fmt::format("Chunk überschreitet die angekündigte Größe von {} Bytes", announced_size));
}
// Shares status 403 with bad_token, so a client must go by the code to tell the two apart.
ApiError ApiError::not_paired() {
    return make("not_paired", 403, "Dieses Gerät ist mit diesem PC nicht verbunden.");
}
ApiError ApiError::bad_token() {
    return make("bad_token", 403, "Pairing-Code unbekannt, abgelaufen oder bereits verwendet.");
}
ApiError ApiError::not_found() {
    return make("not_found", 404, "Unbekannter Endpunkt.");
}
ApiError ApiError::unknown_upload() {
    return make("unknown_upload", 404, "Unbekannte Upload-Session.");
}
// Shares status 409 with offset_mismatch and busy; the code separates them.
ApiError ApiError::name_taken(std::string_view folder_name) {
    return make("name_taken", 409,
                fmt::format("Ein Handy namens \u201e{}\u201c ist schon mit diesem PC verbunden.",
                            folder_name));
}
// The offset goes out twice, in the text for the user and as a field of its own: 4096 gives
// "Server ist bei Offset 4096." and "offset":4096.
ApiError ApiError::offset_mismatch(std::uint64_t offset) {
    ApiError e = make("offset_mismatch", 409, fmt::format("Server ist bei Offset {}.", offset));
    e.offset = offset;
    return e;
}
ApiError ApiError::busy() {
    return make("busy", 409, "Für diese Upload-Session läuft bereits eine Übertragung.");
}
ApiError ApiError::hash_mismatch() {
    return make("hash_mismatch", 422,
                "Die empfangenen Daten stimmen nicht mit dem angekündigten Hash überein.");
}
// Both version refusals use status 426; the code says which side has to be updated, and PROTOCOL
// only appears in the text.
ApiError ApiError::client_too_old(std::uint64_t protocol) {
    return make("client_too_old", 426,
                fmt::format("Die Marvolin-App auf dem Handy ist zu alt (Protokoll {}). Bitte "
                            "aktualisieren.",
                            protocol));
}
ApiError ApiError::server_too_old(std::uint64_t protocol) {
    return make("server_too_old", 426,
                fmt::format("Marvolin auf dem PC ist zu alt für dieses Handy (Protokoll {}). Bitte "
                            "den PC aktualisieren.",
                            protocol));
}
ApiError ApiError::storage_unavailable(std::string_view text) {
    return make("storage_unavailable", 500, fmt::format("Zielordner nicht beschreibbar: {}", text));
}
ApiError ApiError::internal(std::string message) {
    return make("internal", 500, std::move(message));
}
ApiError ApiError::no_space() {
    return make("no_space", 507, "Auf dem PC ist nicht genug freier Speicherplatz.");
}

ApiError storage_error_to_api(const storage::StorageError& error) {
    if (error.kind == storage::StorageError::Kind::target_unavailable) {
        return ApiError::storage_unavailable(error.detail);
    }
    // For the other kinds only the I/O error's text is passed on; the error's detail is dropped.
    return internal_error(error.io);
}

ApiError storage_unavailable_error(std::string_view text) {
    return ApiError::storage_unavailable(text);
}
ApiError internal_error(const IoError& error) {
    return ApiError::internal(error.text());
}
ApiError device_list_error(const IoError& error) {
    return ApiError::internal("Geräteliste nicht speicherbar: " + error.text());
}
ApiError index_adoption_error(const IoError& error) {
    return ApiError::internal("Index nicht übernehmbar: " + error.text());
}

Response api_error_response(const ApiError& error) {
    return Response::json(error.status, error_body(error));
}

Response missing_fingerprint_response() {
    return Response::text(500,
                          "Missing request extension: Extension of type "
                          "`marvolin_core::server::ClientFingerprint` was not found.");
}
// HTTP requires a 405 answer to name the allowed methods in an Allow header, so the caller has to
// supply the path's list.
Response method_not_allowed_response(std::string allow) {
    return Response::empty(405).with_header("allow", std::move(allow));
}
Response body_too_large_response() {
    return Response::text(413, "Failed to buffer the request body: length limit exceeded");
}
Response unreadable_body_response(std::string_view reason) {
    return Response::text(400, "Failed to buffer the request body: " + std::string(reason));
}
Response invalid_path_segment_response() {
    return Response::text(400, "Invalid URL: the path segment is not valid UTF-8");
}
Response internal_failure_response() {
    return Response::text(500, "internal error");
}

}  // namespace marvolin::server
