// Uploads of one file from several phones at once, each on its own connection with its own
// certificate, timed together, with the CPU time of the server's processes (a master and its
// workers count together) read from /proc before and after. Either to our service or to a
// WebDAV server, as upload_bench does for one phone.
//
// parallel_bench marvolin|put FILE --port N --pid PID --certs DIR --phones N --chunk-mib N
//                [--http1] [--pin FINGERPRINT] [--name NAME]
// DIR holds phone<i>.pem and phone<i>.key for i = 1..N.
// prints: "mib_per_s <x> cpu_s_per_gib <y> status <last status> client_cpus <z>
// client_cpu_s_per_gib <w>": x is every phone's bytes over the wall time of them all, z the
// client's CPU time over that wall time (how many CPUs the phones kept busy).
#include <barrier>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.hpp"
#include "client_options.hpp"
#include "hash.hpp"
#include "phone_client.hpp"

namespace {

using namespace marvolin::phone;
using marvolin::bench::family_cpu_seconds;
using marvolin::bench::process_cpu_seconds;
namespace fs = std::filesystem;

// One phone: its connection and requests are made before the start, then it sends them in turn.
struct Phone {
    std::unique_ptr<PhoneClient> client;
    std::vector<PhoneRequest> requests;
    long last = 0;
    std::string failure;

    void run() {
        for (const auto& request : requests) {
            auto response = client->send(request);
            if (!response || response->status >= 300) {
                failure = request.method + " " + request.path + ": " +
                          (response ? response->body : response.error());
                return;
            }
            last = response->status;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    marvolin::bench::UploadArguments args{.name = "bench"};
    fs::path certs;
    int count = 0;
    auto own = [&](const std::string& arg, auto& value) {
        if (arg == "--certs") {
            certs = value();
        } else if (arg == "--phones") {
            count = std::stoi(value());
        } else {
            return false;
        }
        return true;
    };
    if (!marvolin::bench::parse_upload_arguments(argc, argv, args, own) || count < 1 ||
        certs.empty()) {
        std::cerr << "usage: parallel_bench marvolin|put FILE --port N --pid PID --certs DIR"
                     " --phones N --chunk-mib N [--http1] [--pin FP] [--name NAME]\n";
        return 2;
    }
    try {
        const std::uint64_t size = fs::file_size(args.file);
        const std::string hash = marvolin::bench::announced_hash(args);
        std::vector<Phone> phones(static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < phones.size(); ++i) {
            ClientOptions options = args.options;
            const std::string stem = "phone" + std::to_string(i + 1);
            options.certificate =
                ClientCertificate{certs / (stem + ".pem"), certs / (stem + ".key")};
            phones[i].client = std::make_unique<PhoneClient>(options);
            phones[i].requests = marvolin::bench::upload_requests(
                args.marvolin(), *phones[i].client, args.file, size, hash, args.chunk,
                args.name + "-" + stem + ".bin");
        }

        // Before the threads: a throw while they are running would end the process unjoined.
        const auto family = marvolin::bench::process_family(args.pid);
        std::barrier start(count + 1);
        std::vector<std::thread> threads;
        for (auto& phone : phones) {
            threads.emplace_back([&start, &phone] {
                start.arrive_and_wait();
                phone.run();
            });
        }
        const double cpu_before = family_cpu_seconds(family);
        const double client_before = process_cpu_seconds(getpid());
        const auto began = std::chrono::steady_clock::now();
        start.arrive_and_wait();
        for (auto& thread : threads) {
            thread.join();
        }
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - began;
        const double cpu = family_cpu_seconds(family) - cpu_before;
        const double client_cpu = process_cpu_seconds(getpid()) - client_before;
        for (const auto& phone : phones) {
            if (!phone.failure.empty()) {
                std::cerr << phone.failure << "\n";
                return 1;
            }
        }
        const double bytes = static_cast<double>(size) * count;
        const double gib = bytes / (1ull << 30);
        std::printf(
            "mib_per_s %.1f cpu_s_per_gib %.3f status %ld client_cpus %.2f client_cpu_s_per_gib "
            "%.3f\n",
            bytes / (1 << 20) / wall.count(), cpu / gib, phones.back().last,
            client_cpu / wall.count(), client_cpu / gib);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
