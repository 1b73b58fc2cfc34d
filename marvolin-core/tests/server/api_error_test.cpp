/*
 * Turns each listed API error into a response and compares status, JSON body and content type. The
 * errors come from ApiError's own factories and from functions that wrap an IoError or
 * StorageError. Bodies are compared as whole strings, so the field order and the German wording
 * are fixed here too.
 */
#include "server/api_error.hpp"

#include <gtest/gtest.h>

namespace marvolin::server {
namespace {

TEST(ApiError, EveryCodeHasItsStatusAndBody) {
    const IoError io{IoKind::other, "Datei weg", 0};
    // offset_mismatch carries an extra numeric field beside its message, so a client need not
    // parse the text. An IoError's message passes through internal_error unchanged, while the
    // device list and index variants put their own prefix before it. A StorageError splits by
    // origin: an unavailable target becomes storage_unavailable with its path, plain I/O becomes
    // internal. The name_taken row is an ordinary literal because raw strings do not process the
    // hex escapes of its quotation marks.
    const struct {
        ApiError error;
        std::uint16_t status;
        std::string_view body;
    } cases[] = {
        {ApiError::bad_request("name fehlt"), 400,
         R"({"error":"bad_request","message":"name fehlt"})"},
        {ApiError::not_paired(), 403,
         R"({"error":"not_paired","message":"Dieses Gerät ist mit diesem PC nicht verbunden."})"},
        {ApiError::bad_token(), 403,
         R"({"error":"bad_token","message":"Pairing-Code unbekannt, abgelaufen oder bereits verwendet."})"},
        {ApiError::not_found(), 404, R"({"error":"not_found","message":"Unbekannter Endpunkt."})"},
        {ApiError::unknown_upload(), 404,
         R"({"error":"unknown_upload","message":"Unbekannte Upload-Session."})"},
        {ApiError::name_taken("Pixel"), 409,
         "{\"error\":\"name_taken\",\"message\":\"Ein Handy namens \xe2\x80\x9ePixel\xe2\x80\x9c "
         "ist schon mit diesem PC verbunden.\"}"},
        {ApiError::offset_mismatch(1048576), 409,
         R"({"error":"offset_mismatch","message":"Server ist bei Offset 1048576.","offset":1048576})"},
        {ApiError::busy(), 409,
         R"({"error":"busy","message":"Für diese Upload-Session läuft bereits eine Übertragung."})"},
        {ApiError::hash_mismatch(), 422,
         R"({"error":"hash_mismatch","message":"Die empfangenen Daten stimmen nicht mit dem angekündigten Hash überein."})"},
        {ApiError::client_too_old(0), 426,
         R"({"error":"client_too_old","message":"Die Marvolin-App auf dem Handy ist zu alt (Protokoll 0). Bitte aktualisieren."})"},
        {ApiError::server_too_old(2), 426,
         R"({"error":"server_too_old","message":"Marvolin auf dem PC ist zu alt für dieses Handy (Protokoll 2). Bitte den PC aktualisieren."})"},
        {storage_unavailable_error("No space left"), 500,
         R"({"error":"storage_unavailable","message":"Zielordner nicht beschreibbar: No space left"})"},
        {internal_error(io), 500, R"({"error":"internal","message":"Datei weg"})"},
        {device_list_error(io), 500,
         R"({"error":"internal","message":"Geräteliste nicht speicherbar: Datei weg"})"},
        {index_adoption_error(io), 500,
         R"({"error":"internal","message":"Index nicht übernehmbar: Datei weg"})"},
        {storage_error_to_api(storage::StorageError::target_unavailable("/t/.marvolin-tmp", io)),
         500,
         R"({"error":"storage_unavailable","message":"Zielordner nicht beschreibbar: /t/.marvolin-tmp: Datei weg"})"},
        {storage_error_to_api(storage::StorageError::from_io(io)), 500,
         R"({"error":"internal","message":"Datei weg"})"},
        {ApiError::no_space(), 507,
         R"({"error":"no_space","message":"Auf dem PC ist nicht genug freier Speicherplatz."})"},
    };
    for (const auto& c : cases) {
        Response r = api_error_response(c.error);
        // The expected body is printed on failure to tell which row broke.
        EXPECT_EQ(r.status, c.status) << c.body;
        EXPECT_EQ(r.body, c.body);
        // An ASSERT, because the next line indexes the first header. It also pins that no other
        // header is added.
        ASSERT_EQ(r.headers.size(), 1u);
        EXPECT_EQ(r.headers[0].second, "application/json");
    }
}

}  // namespace
}  // namespace marvolin::server
