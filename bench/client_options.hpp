// What every upload benchmark's client shares: the command-line options (where the server
// listens and which process it is, the client certificate, the protocol and the pinned
// fingerprint), opening an upload session on our service and the requests that carry a file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hash.hpp"
#include "phone_client.hpp"

namespace marvolin::bench {

// Takes ARG if it is one of the shared options, reading its value through VALUE; whether it did.
template <typename Value>
bool take_client_option(const std::string& arg, Value&& value, phone::ClientOptions& options,
                        int& pid) {
    auto certificate = [&options]() -> phone::ClientCertificate& {
        return options.certificate ? *options.certificate : options.certificate.emplace();
    };
    if (arg == "--port") {
        options.port = static_cast<std::uint16_t>(std::stoul(value()));
    } else if (arg == "--pid") {
        pid = std::stoi(value());
    } else if (arg == "--cert") {
        certificate().cert_pem = value();
    } else if (arg == "--key") {
        certificate().key_pem = value();
    } else if (arg == "--http1") {
        options.version = phone::HttpVersion::http1_1;
    } else if (arg == "--pin") {
        options.server_fingerprint = value();
    } else {
        return false;
    }
    return true;
}

// What both upload benchmarks take: "marvolin" or "put", the FILE, the shared options above,
// --chunk-mib N and --name NAME.
struct UploadArguments {
    std::string mode;
    std::filesystem::path file;
    phone::ClientOptions options;
    int pid = 0;
    std::uint64_t chunk = 0;
    std::string name;

    bool marvolin() const { return mode == "marvolin"; }
};

// Reads ARGV into ARGS; an option none of those is offered to MORE(arg, value), which says
// whether it took it. False when something needed is missing.
template <typename More>
bool parse_upload_arguments(int argc, char** argv, UploadArguments& args, More&& more) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (take_client_option(arg, value, args.options, args.pid) || more(arg, value)) {
            continue;
        }
        if (arg == "--chunk-mib") {
            args.chunk = std::stoull(value()) << 20;
        } else if (arg == "--name") {
            args.name = value();
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2 || args.chunk == 0 || args.pid == 0 || args.options.port == 0) {
        return false;
    }
    args.mode = positional[0];
    args.file = positional[1];
    return args.mode == "marvolin" || args.mode == "put";
}

// The content hash our service is told of FILE; a WebDAV server is told none.
inline std::string announced_hash(const UploadArguments& args) {
    if (!args.marvolin()) {
        return {};
    }
    auto hashed = hash_file(args.file);
    if (!hashed) {
        throw std::runtime_error(hashed.error().text());
    }
    return *hashed;
}

// Announces a file of SIZE bytes with content hash HASH to our service; its upload id. Throws
// with the reply when the service does not open the session.
inline std::string open_upload(phone::PhoneClient& client, const std::string& name,
                               std::uint64_t size, const std::string& hash) {
    nlohmann::json announce{{"name", name}, {"size", size}, {"hash", hash}};
    auto created = client.send({"POST", "/uploads", {}, announce.dump()});
    if (!created || created->status != 201) {
        throw std::runtime_error("POST /uploads: " + (created ? created->body : created.error()));
    }
    return nlohmann::json::parse(created->body).at("upload_id").get<std::string>();
}

// The requests that carry FILE (SIZE bytes, content hash HASH) in pieces of CHUNK bytes: to our
// service (MARVOLIN true) an upload session opened here and PATCHes, else a PUT per piece, each
// to a file of its own, as a server without append gets the same requests.
inline std::vector<phone::PhoneRequest> upload_requests(bool marvolin, phone::PhoneClient& client,
                                                        const std::filesystem::path& file,
                                                        std::uint64_t size, const std::string& hash,
                                                        std::uint64_t chunk,
                                                        const std::string& name) {
    std::vector<phone::PhoneRequest> requests;
    std::string id;
    if (marvolin) {
        id = open_upload(client, name, size, hash);
    }
    for (std::uint64_t offset = 0, n = 0; offset < size; offset += chunk, ++n) {
        phone::FileRange range{file, offset, std::min(chunk, size - offset)};
        if (marvolin) {
            requests.push_back(
                {"PATCH", "/uploads/" + id, {{"upload-offset", std::to_string(offset)}}, range});
        } else {
            requests.push_back({"PUT", "/" + name + "." + std::to_string(n), {}, range});
        }
    }
    return requests;
}

}  // namespace marvolin::bench
