// marvolin-phone: one request to a receiving service, as a phone would send it.
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "phone_client.hpp"

namespace {

using namespace marvolin::phone;

constexpr const char* kUsage =
    "usage: marvolin-phone --port N --cert FILE --key FILE [options] [METHOD] PATH\n"
    "  --host HOST          server address (127.0.0.1)\n"
    "  --pin FINGERPRINT    the server certificate's SHA-256 fingerprint\n"
    "  --http1              HTTP/1.1 instead of HTTP/2\n"
    "  --new-cert NAME      make the certificate and key files first\n"
    "  -H 'name: value'     a request header (repeatable)\n"
    "  --data TEXT          the body\n"
    "  --data-file FILE [--offset N] [--length N]   the body from a file range\n";

struct Arguments {
    ClientOptions options;
    PhoneRequest request;
    // Empty when the certificate and key files are to be used as they are.
    std::string new_cert_name;
    bool ok = false;
};

// Walks argv once, then settles what depends on several options together. A command line that
// lacks something comes back with ok false, while a number that doesn't parse or a file that can't
// be sized throws; main ends both with the usage text and status 2.
Arguments parse(int argc, char** argv) {
    Arguments args;
    ClientCertificate files;
    FileRange range;
    bool from_file = false;
    bool length_given = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // Moves i past the option's value, so the loop does not take it for an argument of its
        // own. An option that ends the line gets an empty string, which std::stoul and std::stoull
        // refuse by throwing.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--host") {
            args.options.host = value();
        } else if (arg == "--port") {
            args.options.port = static_cast<std::uint16_t>(std::stoul(value()));
        } else if (arg == "--cert") {
            files.cert_pem = value();
        } else if (arg == "--key") {
            files.key_pem = value();
        } else if (arg == "--pin") {
            args.options.server_fingerprint = value();
        } else if (arg == "--http1") {
            args.options.version = HttpVersion::http1_1;
        } else if (arg == "--new-cert") {
            args.new_cert_name = value();
        } else if (arg == "-H") {
            std::string header = value();
            // Only the first colon splits: "x-from: a:80" gives "x-from" and "a:80". Without a
            // colon the whole text is the name and the value is empty.
            auto colon = header.find(':');
            std::string rest = colon == std::string::npos ? "" : header.substr(colon + 1);
            rest.erase(0, rest.find_first_not_of(' '));
            args.request.headers.emplace_back(header.substr(0, colon), rest);
        } else if (arg == "--data") {
            args.request.body = value();
        } else if (arg == "--data-file") {
            range.path = value();
            from_file = true;
        } else if (arg == "--offset") {
            range.offset = std::stoull(value());
        } else if (arg == "--length") {
            range.length = std::stoull(value());
            length_given = true;
        } else {
            // An unknown option lands here too and counts as a method or path.
            positional.emplace_back(arg);
        }
    }
    // Runs after the loop because --offset and --length may come before or after --data-file. The
    // file range also replaces any --data text, whatever their order.
    if (from_file) {
        if (!length_given) {
            range.length = std::filesystem::file_size(range.path) - range.offset;
        }
        args.request.body = range;
    }
    if (!files.cert_pem.empty() && !files.key_pem.empty()) {
        args.options.certificate = files;
    }
    if (positional.size() == 2) {
        args.request.method = positional[0];
        args.request.path = positional[1];
    } else if (positional.size() == 1) {
        args.request.path = positional[0];
    }
    // A new certificate needs both --cert and --key, since they say where it is written; main
    // dereferences the certificate on the strength of this check.
    args.ok = args.options.port != 0 && !positional.empty() && positional.size() <= 2 &&
              (args.new_cert_name.empty() || args.options.certificate);
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    try {
        args = parse(argc, argv);
    } catch (const std::exception& e) {
        // The assignment never happened, so args still has ok false and the usage text follows the
        // message.
        std::cerr << e.what() << "\n";
    }
    if (!args.ok) {
        std::cerr << kUsage;
        return 2;
    }
    if (!args.new_cert_name.empty()) {
        // Must come before the request, which presents these files.
        if (auto made = generate_client_certificate(*args.options.certificate, args.new_cert_name);
            !made) {
            std::cerr << made.error() << "\n";
            return 1;
        }
    }
    PhoneClient client(args.options);
    auto response = client.send(args.request);
    if (!response) {
        std::cerr << response.error() << "\n";
        return 1;
    }
    std::cout << response->status << "\n";
    for (const auto& [name, value] : response->headers) {
        std::cout << name << ": " << value << "\n";
    }
    std::cout << "\n" << response->body;
    // Redirects count as success: 302 exits with 0, 404 with 1.
    return response->status < 400 ? 0 : 1;
}
