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

}  // namespace

int main(int argc, char** argv) {
    marvolin::bench::UploadArguments args{.name = "bench.bin"};
    if (!marvolin::bench::parse_upload_arguments(argc, argv, args,
                                                 [](const std::string&, auto&) { return false; })) {
        std::cerr << "usage: upload_bench marvolin|put FILE --port N --pid PID --cert PEM --key PEM"
                     " --chunk-mib N [--http1] [--pin FP] [--name NAME]\n";
        return 2;
    }
    try {
        const std::uint64_t size = fs::file_size(args.file);
        PhoneClient client(args.options);
        const std::string hash = marvolin::bench::announced_hash(args);
        auto requests = marvolin::bench::upload_requests(args.marvolin(), client, args.file, size,
                                                         hash, args.chunk, args.name);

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
