// One upload of a file over one connection, timed, with the server process's CPU time read
// from /proc before and after. Either to our service (POST "/uploads", then PATCHes of CHUNK
// bytes) or to a WebDAV server (a PUT per CHUNK bytes, each to a file of its own, as a server
// without append gets the same requests).
//
// upload_bench marvolin|put FILE --port N --pid PID --cert PEM --key PEM --chunk-mib N
//              [--http1] [--pin FINGERPRINT] [--name NAME]
// prints: "mib_per_s <x> cpu_s_per_gib <y> status <last status> client_busy <z>", z being the
// share of the time this client itself was on a CPU: near 1, the client set the pace.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "bench_process.hpp"
#include "client_options.hpp"
#include "hash.hpp"
#include "phone_client.hpp"

namespace {

using namespace marvolin::phone;
using marvolin::bench::process_cpu_seconds;
namespace fs = std::filesystem;

struct Arguments {
    std::string mode;
    fs::path file;
    ClientOptions options;
    int pid = 0;
    std::uint64_t chunk = 0;
    std::string name = "bench.bin";
};

bool parse(int argc, char** argv, Arguments& args) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (marvolin::bench::take_client_option(arg, value, args.options, args.pid)) {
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

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!parse(argc, argv, args)) {
        std::cerr << "usage: upload_bench marvolin|put FILE --port N --pid PID --cert PEM --key PEM"
                     " --chunk-mib N [--http1] [--pin FP] [--name NAME]\n";
        return 2;
    }
    try {
        const std::uint64_t size = fs::file_size(args.file);
        PhoneClient client(args.options);
        std::string hash;
        if (args.mode == "marvolin") {
            auto hashed = marvolin::hash_file(args.file);
            if (!hashed) {
                throw std::runtime_error(hashed.error().text());
            }
            hash = *hashed;
        }
        auto requests = marvolin::bench::upload_requests(args.mode == "marvolin", client, args.file,
                                                         size, hash, args.chunk, args.name);

        const double cpu_before = process_cpu_seconds(args.pid);
        const double client_before = process_cpu_seconds(getpid());
        const auto start = std::chrono::steady_clock::now();
        long last = 0;
        for (const auto& request : requests) {
            auto response = client.send(request);
            if (!response || response->status >= 300) {
                std::cerr << request.method << " " << request.path << ": "
                          << (response ? response->body : response.error()) << "\n";
                return 1;
            }
            last = response->status;
        }
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
        const double cpu = process_cpu_seconds(args.pid) - cpu_before;
        const double client_cpu = process_cpu_seconds(getpid()) - client_before;
        const double gib = static_cast<double>(size) / (1ull << 30);
        std::printf("mib_per_s %.1f cpu_s_per_gib %.3f status %ld client_busy %.2f\n",
                    static_cast<double>(size) / (1 << 20) / wall.count(), cpu / gib, last,
                    client_cpu / wall.count());
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
