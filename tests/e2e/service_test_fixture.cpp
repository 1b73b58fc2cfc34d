/*
 * Builds the requests the tests send and prepares the service and phone behind each test. SetUp
 * writes the settings before start_service reads them, and makes the client certificate that
 * pair_phone presents. Helpers that return a value throw on failure, since gtest's ASSERT macros
 * work only in void functions.
 */
#include "service_test_fixture.hpp"

#include <random>
#include <stdexcept>

#include "phone_pairing.hpp"

namespace marvolin::e2e {

namespace fs = std::filesystem;

std::string version_name(const ::testing::TestParamInfo<HttpVersion>& info) {
    return info.param == HttpVersion::http2 ? "Http2" : "Http1";
}

PhoneResponse must(phone::PhoneResult result) {
    if (!result) {
        throw std::runtime_error("request failed: " + result.error());
    }
    return std::move(*result);
}

nlohmann::json json_body(const PhoneResponse& response) {
    return nlohmann::json::parse(response.body);
}

PhoneRequest create_upload(const std::string& name, std::uint64_t size, const std::string& hash,
                           std::optional<std::string> capture_time) {
    nlohmann::json body = {{"name", name}, {"size", size}, {"hash", hash}};
    if (capture_time) {
        body["capture_time"] = *capture_time;
    }
    return {"POST", "/uploads", {{"content-type", "application/json"}}, body.dump()};
}

// OFFSET goes into the header and also picks the place in FILE, so the bytes sent match the
// position announced.
PhoneRequest patch(const std::string& id, const fs::path& file, std::uint64_t offset,
                   std::uint64_t length) {
    return {"PATCH",
            "/uploads/" + id,
            {{"upload-offset", std::to_string(offset)}},
            phone::FileRange{file, offset, length}};
}

// The same seed and size give the same bytes in each run.
void write_random_file(const fs::path& path, std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(random());
    }
    testing::write_file(path, bytes);
}

void ServiceTest::SetUp() {
    write_settings(data(), target(), kServerName);
    auto made = phone::generate_client_certificate(certificate, "e2e phone");
    ASSERT_TRUE(made) << made.error();
    ASSERT_NO_FATAL_FAILURE(start_service());
}

void ServiceTest::start_service() {
    // The old process must be gone before a new one opens the same data directory.
    service.reset();
    auto started = ServeProcess::start(data());
    ASSERT_TRUE(started) << started.error();
    // Emplaced because ServeProcess has no move assignment.
    service.emplace(std::move(*started));
}

ClientOptions ServiceTest::unpinned(const phone::ClientCertificate& files) const {
    // The empty fingerprint makes PhoneClient install no pin.
    return ClientOptions{"127.0.0.1", service->port(), files, "", GetParam()};
}

ClientOptions ServiceTest::pair_phone(const std::string& device_name) {
    auto paired =
        phone::pair_with_code(service->pairing_link(), unpinned(certificate), device_name);
    if (!paired) {
        throw std::runtime_error("pairing failed: " + paired.error());
    }
    if (paired->response.status != 200) {
        throw std::runtime_error("pairing refused: " + paired->response.body);
    }
    // Kept from the reply, because device_folder() builds its path from the name the service
    // chose.
    folder_name = json_body(paired->response).at("device_name");
    return paired->options;
}

nlohmann::json ServiceTest::sessions_file() const {
    return nlohmann::json::parse(testing::read_file(data() / "sessions.json"));
}

}  // namespace marvolin::e2e
