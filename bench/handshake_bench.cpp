// TLS 1.3 connections with a client certificate, one after another on each of several threads,
// each answered once and closed: what they cost the server process, in CPU per 1,000. Each
// connection sends "GET PATH" with "connection: close" and reads until the server closes.
//
// handshake_bench --port N --pid PID --cert PEM --key PEM [--count N] [--threads N]
//                 [--path PATH] [--resume]
// With --resume every connection offers the session of a ticket the server sent before (the
// first one of each thread makes a full handshake).
// prints: "cpu_ms_per_1000 <x> per_s <y> resumed <n> tickets <n> failed <n>"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.hpp"

namespace {

struct Options {
    int port = 0;
    int pid = 0;
    std::string cert;
    std::string key;
    int count = 1000;
    int threads = 4;
    std::string path = "/info";
    bool resume = false;
};

struct Counts {
    std::atomic<int> resumed{0};
    std::atomic<int> tickets{0};
    std::atomic<int> failed{0};
};

// The session of the newest ticket, per thread; the client context calls back on the thread
// whose connection received it.
thread_local SSL_SESSION* newest_ticket = nullptr;
Counts* counts = nullptr;

int keep_ticket(SSL* /*ssl*/, SSL_SESSION* session) {
    ++counts->tickets;
    if (newest_ticket != nullptr) {
        SSL_SESSION_free(newest_ticket);
    }
    // A copy: OpenSSL marks the connection's own session as not to be resumed when the server
    // closes without a close_notify, as our service does after an answer with
    // "connection: close".
    newest_ticket = SSL_SESSION_dup(session);
    return 0;
}

int connect_tcp(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

// One connection: handshake, one request, read to the end. False when any step failed.
bool one_connection(SSL_CTX* ctx, const Options& options) {
    int fd = connect_tcp(options.port);
    if (fd < 0) {
        return false;
    }
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    if (options.resume && newest_ticket != nullptr) {
        SSL_set_session(ssl, newest_ticket);
    }
    bool ok = SSL_connect(ssl) == 1;
    if (ok) {
        if (SSL_session_reused(ssl)) {
            ++counts->resumed;
        }
        const std::string request =
            "GET " + options.path + " HTTP/1.1\r\nhost: bench\r\nconnection: close\r\n\r\n";
        ok = SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0;
        char buffer[16384];
        std::size_t got = 0;
        while (ok) {
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) {
                int error = SSL_get_error(ssl, n);
                // The server's close, with or without close_notify, ends the answer.
                ok = got > 0 && (error == SSL_ERROR_ZERO_RETURN || error == SSL_ERROR_SYSCALL ||
                                 error == SSL_ERROR_SSL);
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    ERR_clear_error();
    SSL_free(ssl);
    ::close(fd);
    return ok;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--port") {
            options.port = std::stoi(value());
        } else if (arg == "--pid") {
            options.pid = std::stoi(value());
        } else if (arg == "--cert") {
            options.cert = value();
        } else if (arg == "--key") {
            options.key = value();
        } else if (arg == "--count") {
            options.count = std::stoi(value());
        } else if (arg == "--threads") {
            options.threads = std::stoi(value());
        } else if (arg == "--path") {
            options.path = value();
        } else if (arg == "--resume") {
            options.resume = true;
        } else {
            return false;
        }
    }
    return options.port > 0 && options.pid > 0 && !options.cert.empty() && !options.key.empty();
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: handshake_bench --port N --pid PID --cert PEM --key PEM [--count N]"
                     " [--threads N] [--path PATH] [--resume]\n";
        return 2;
    }
    Counts tally;
    counts = &tally;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    static const unsigned char kAlpn[] = "\x08http/1.1";
    SSL_CTX_set_alpn_protos(ctx, kAlpn, sizeof kAlpn - 1);
    if (SSL_CTX_use_certificate_file(ctx, options.cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, options.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        std::cerr << "cannot load the client certificate\n";
        return 2;
    }
    // Tickets are kept by the callback alone; the context's own cache stays out of it.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, keep_ticket);

    // nginx runs its workers in processes of their own.
    const auto family = marvolin::bench::process_family(options.pid);
    const double cpu_before = marvolin::bench::family_cpu_seconds(family);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < options.threads; ++t) {
        const int share = options.count / options.threads + (t < options.count % options.threads);
        threads.emplace_back([ctx, &options, &tally, share] {
            for (int i = 0; i < share; ++i) {
                if (!one_connection(ctx, options)) {
                    ++tally.failed;
                }
            }
            if (newest_ticket != nullptr) {
                SSL_SESSION_free(newest_ticket);
                newest_ticket = nullptr;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const double cpu = marvolin::bench::family_cpu_seconds(family) - cpu_before;
    std::printf("cpu_ms_per_1000 %.1f per_s %.0f resumed %d tickets %d failed %d\n",
                cpu * 1000.0 * 1000.0 / options.count, options.count / wall.count(),
                tally.resumed.load(), tally.tickets.load(), tally.failed.load());
    SSL_CTX_free(ctx);
    return tally.failed.load() == options.count ? 1 : 0;
}
