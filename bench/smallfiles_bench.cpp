// Many small uploads over one connection, each file distinct, timed per file, with the server
// process's CPU time read from /proc before and after. Either to our service (POST "/uploads",
// then one PATCH with the whole file) or to a WebDAV server (one PUT per file).
//
// smallfiles_bench marvolin|put --port N --pid PID --cert PEM --key PEM --count N --size-kib K
//                  [--http1] [--pin FINGERPRINT] [--tag TAG]
// prints: "files <n> ms_per_file <x> cpu_ms_per_file <y> rss_mib <z>"
// The time counts the requests only: the client's own hashing of each file is left out.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <string>

#include "bench_process.hpp"
#include "blake3/blake3.hpp"
#include "client_options.hpp"
#include "hash.hpp"
#include "phone_client.hpp"

namespace {

using namespace marvolin::phone;
using marvolin::bench::process_cpu_seconds;
using marvolin::bench::process_rss_mib;

struct Arguments {
    std::string mode;
    ClientOptions options;
    int pid = 0;
    std::size_t count = 0;
    std::size_t size = 0;
    std::string tag = "run";
};

bool parse(int argc, char** argv, Arguments& args) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (marvolin::bench::take_client_option(arg, value, args.options, args.pid)) {
            continue;
        }
        if (arg == "--count") {
            args.count = std::stoul(value());
        } else if (arg == "--size-kib") {
            args.size = std::stoul(value()) << 10;
        } else if (arg == "--tag") {
            args.tag = value();
        } else if (args.mode.empty()) {
            args.mode = arg;
        } else {
            return false;
        }
    }
    return (args.mode == "marvolin" || args.mode == "put") && args.count > 0 && args.size >= 16 &&
           args.pid != 0 && args.options.port != 0;
}

void check(const PhoneResult& response, long expected, const std::string& what) {
    if (!response || response->status != expected) {
        throw std::runtime_error(what + ": " +
                                 (response ? std::to_string(response->status) + " " + response->body
                                           : response.error()));
    }
}

// One file to our service: announce it, then send it whole.
void upload_ours(PhoneClient& client, const std::string& name, const std::string& body,
                 const std::string& hash) {
    std::string id = marvolin::bench::open_upload(client, name, body.size(), hash);
    check(client.send({"PATCH", "/uploads/" + id, {{"upload-offset", "0"}}, body}), 201,
          "PATCH " + name);
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!parse(argc, argv, args)) {
        std::cerr << "usage: smallfiles_bench marvolin|put --port N --pid PID --cert PEM --key PEM"
                     " --count N --size-kib K [--http1] [--pin FP] [--tag TAG]\n";
        return 2;
    }
    try {
        std::string body(args.size, '\0');
        std::mt19937_64 random(std::random_device{}());
        for (std::size_t i = 0; i + 8 <= body.size(); i += 8) {
            std::uint64_t word = random();
            std::memcpy(body.data() + i, &word, 8);
        }
        PhoneClient client(args.options);
        std::chrono::duration<double> wall{};
        const double cpu_before = process_cpu_seconds(args.pid);
        for (std::size_t i = 0; i < args.count; ++i) {
            // Every file differs in its first bytes, so none is a duplicate of another.
            std::uint64_t n = i;
            std::memcpy(body.data(), &n, sizeof n);
            std::string name = args.tag + "-" + std::to_string(i) + ".jpg";
            std::string hash;
            if (args.mode == "marvolin") {
                marvolin::Blake3Hasher hasher;
                hasher.update(
                    std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
                hash = marvolin::hash_text(hasher.finalize());
            }
            const auto start = std::chrono::steady_clock::now();
            if (args.mode == "marvolin") {
                upload_ours(client, name, body, hash);
            } else {
                check(client.send({"PUT", "/" + name, {}, body}), 201, "PUT " + name);
            }
            wall += std::chrono::steady_clock::now() - start;
        }
        const double cpu = process_cpu_seconds(args.pid) - cpu_before;
        const auto files = static_cast<double>(args.count);
        std::printf("files %zu ms_per_file %.2f cpu_ms_per_file %.2f rss_mib %.1f\n", args.count,
                    wall.count() * 1000 / files, cpu * 1000 / files, process_rss_mib(args.pid));
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
