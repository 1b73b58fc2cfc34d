// What every end-to-end test starts from: a settings file in a fresh data directory, the
// real service process on it, and a test phone with its own client certificate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "phone_client.hpp"
#include "serve_process.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::e2e {

using phone::ClientOptions;
using phone::HttpVersion;
using phone::PhoneClient;
using phone::PhoneRequest;
using phone::PhoneResponse;

inline constexpr const char* kServerName = "E2E PC";

std::string version_name(const ::testing::TestParamInfo<HttpVersion>& info);

// The response, or an exception naming the transport failure.
PhoneResponse must(phone::PhoneResult result);
nlohmann::json json_body(const PhoneResponse& response);

// POST "/uploads" with the file's name, size and hash.
PhoneRequest create_upload(const std::string& name, std::uint64_t size, const std::string& hash,
                           std::optional<std::string> capture_time = std::nullopt);
// PATCH "/uploads/ID" with LENGTH bytes of FILE from OFFSET on.
PhoneRequest patch(const std::string& id, const std::filesystem::path& file, std::uint64_t offset,
                   std::uint64_t length);

// Random bytes written to PATH.
void write_random_file(const std::filesystem::path& path, std::size_t size, unsigned seed);

class ServiceTest : public ::testing::TestWithParam<HttpVersion> {
protected:
    void SetUp() override;

    // Starts the service on the data directory (again, after a stop or a kill).
    void start_service();
    ClientOptions unpinned(const phone::ClientCertificate& certificate) const;
    // Pairs the phone through the service's current pairing link; the options reach the
    // service with its fingerprint pinned.
    ClientOptions pair_phone(const std::string& device_name = "Pixel 8");

    std::filesystem::path data() const { return dir / "data"; }
    std::filesystem::path target() const { return dir / "target"; }
    std::filesystem::path temp_folder() const { return target() / ".marvolin-tmp"; }
    nlohmann::json sessions_file() const;

    testing::TempDir dir;
    phone::ClientCertificate certificate{dir / "phone.pem", dir / "phone.key"};
    std::optional<ServeProcess> service;
    std::string folder_name;  // the paired phone's folder, from the pairing reply
};

}  // namespace marvolin::e2e
