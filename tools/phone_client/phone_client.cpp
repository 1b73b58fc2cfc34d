/*
 * Sends HTTPS requests through libcurl and accepts the server by the fingerprint of its
 * certificate. prepare() sets up a handle for one request, the Transfer callbacks stream the body
 * out and collect the reply, and finish() turns the outcome into a PhoneResult. send() keeps one
 * handle for successive requests, while send_concurrently() runs a fresh handle per request under
 * one multi handle. curl holds plain pointers to the Transfer, the pin and the request's bytes, so
 * these must stay in place until the transfer ends.
 */
#include "phone_client.hpp"

#include <algorithm>
#include <fstream>
#include <mutex>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "identity.hpp"
#include "server/header_names.hpp"
#include "support/unicode.hpp"
#include "tls/openssl.hpp"
#include "tls/pem.hpp"

namespace marvolin::phone {
namespace {

struct EasyDeleter {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
struct MultiDeleter {
    void operator()(CURLM* p) const { curl_multi_cleanup(p); }
};
struct SlistDeleter {
    void operator()(curl_slist* p) const { curl_slist_free_all(p); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// curl's global setup must come before its first handle and must not race with itself, so clients
// made on several threads share one call.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the verify callback finds the pinned fingerprint: ex_data of the SSL_CTX curl makes.
int pin_index() {
    // The static makes OpenSSL hand out the slot once; storing and looking up the pin must use the
    // same index.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Carries the expected fingerprint into the TLS callback and the verdict back out to finish(),
// which could not tell a mismatch from other handshake errors.
struct Pin {
    std::string expected;
    bool mismatch = false;
};

// Replaces OpenSSL's own verdict, which arrives in the ignored first argument: a self-signed
// certificate passes if its fingerprint matches. Returning 0 ends the handshake.
int verify_pinned(int, X509_STORE_CTX* store) {
    if (X509_STORE_CTX_get_error_depth(store) != 0) {
        return 1;  // the chain does not matter, only the server's own certificate
    }
    // OpenSSL passes no user pointer to this callback, so the pin is reached from the store
    // through the connection to its SSL_CTX.
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* pin = static_cast<Pin*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pin_index()));
    auto der = tls::to_der<X509>(X509_STORE_CTX_get_current_cert(store), i2d_X509);
    // A missing pin or a certificate that cannot be encoded is refused just like a wrong
    // fingerprint.
    if (pin == nullptr || der.empty() || sha256_fingerprint(der) != pin->expected) {
        if (pin != nullptr) {
            pin->mismatch = true;
        }
        return 0;
    }
    return 1;
}

// curl calls this for the SSL_CTX of a new connection after applying its own options.
// SSL_VERIFY_PEER therefore overrides the disabled check from prepare(); without it a client
// handshake would go on despite the callback's 0.
CURLcode install_pin(CURL*, void* ssl_ctx, void* pin) {
    auto* ctx = static_cast<SSL_CTX*>(ssl_ctx);
    SSL_CTX_set_ex_data(ctx, pin_index(), pin);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_pinned);
    return CURLE_OK;
}

// One request in flight: its easy handle, what it sends and what came back.
struct Transfer {
    EasyPtr easy;
    SlistPtr header_list;
    std::ifstream file;
    std::uint64_t file_left = 0;
    PhoneResponse response;
    char error[CURL_ERROR_SIZE] = {};

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        static_cast<Transfer*>(self)->response.body.append(data, size * count);
        // Returning any other count would make curl abort the transfer.
        return size * count;
    }

    // curl calls this once for each header line, status lines included. Names are stored in lower
    // case, and lines without a colon, such as the blank one at the end, are skipped.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto& response = static_cast<Transfer*>(self)->response;
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            response.headers.clear();  // an interim response (100 Continue) came first
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            // Only the first colon splits the line, so a value such as 09:30 keeps its own.
            response.headers.emplace_back(
                server::lower_header_name(trim_white_space(line.substr(0, colon))),
                std::string(trim_white_space(line.substr(colon + 1))));
        }
        return size * count;
    }

    static std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* self) {
        auto* transfer = static_cast<Transfer*>(self);
        // Limits the read to the range: with 16,384 bytes of room and 500 left, it asks for 500
        // even if the file goes on.
        auto want = static_cast<std::streamsize>(
            std::min<std::uint64_t>(size * count, transfer->file_left));
        // 0 tells curl that the body is complete.
        if (want == 0) {
            return 0;
        }
        transfer->file.read(buffer, want);
        auto got = transfer->file.gcount();
        // The file ended before the announced length. Returning 0 here would pass for a normal
        // end, so the transfer is aborted. A short last read still delivers its bytes, and the
        // call after it ends up here.
        if (got <= 0) {
            return CURL_READFUNC_ABORT;
        }
        transfer->file_left -= static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
    }
};

}  // namespace

// Gives the first header of that name. The view points into this response and is valid only as
// long as its headers are left alone.
std::optional<std::string_view> PhoneResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (equal_ignoring_ascii_case(k, name)) {
            return std::string_view(v);
        }
    }
    return std::nullopt;
}

tl::expected<void, std::string> generate_client_certificate(const ClientCertificate& files,
                                                            std::string_view name) {
    auto identity = generate_certificate(name);
    if (!identity) {
        return tl::make_unexpected(identity.error().text());
    }
    auto write = [](const std::filesystem::path& path,
                    const std::string& text) -> tl::expected<void, std::string> {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        // The flush brings buffered write errors to light, and a failed open shows here too, so
        // one check covers all three steps.
        if (!out.flush()) {
            return tl::make_unexpected("cannot write " + path.string());
        }
        return {};
    };
    // The key is written only if the certificate was.
    if (auto done = write(files.cert_pem, tls::pem_encode("CERTIFICATE", identity->cert_der));
        !done) {
        return done;
    }
    return write(files.key_pem, tls::pem_encode("PRIVATE KEY", identity->key_der));
}

// pin and reused are shared by all requests of the client, and curl keeps the address of pin. Impl
// sits on the heap, so that address stays the same.
struct PhoneClient::Impl {
    ClientOptions options;
    Pin pin;
    EasyPtr reused;  // keeps the connection of send() open between calls

    // Prepares TRANSFER's handle for REQUEST; an error text when the request cannot be sent.
    tl::expected<void, std::string> prepare(Transfer& transfer, const PhoneRequest& request);
    PhoneResult finish(Transfer& transfer, CURLcode code);
};

tl::expected<void, std::string> PhoneClient::Impl::prepare(Transfer& transfer,
                                                           const PhoneRequest& request) {
    CURL* easy = transfer.easy.get();
    std::string url = "https://" + options.host + ":" + std::to_string(options.port) + request.path;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
    // Keeps curl from using signals for timeouts, which would disturb a program with threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // Sets the lowest version accepted: TLS 1.3.
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_3));
    // HTTP/2 is offered during the TLS handshake and curl falls back to 1.1 if the server
    // declines. finish() reports the version really used.
    curl_easy_setopt(
        easy, CURLOPT_HTTP_VERSION,
        options.version == HttpVersion::http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    // Trust comes from the pinned fingerprint, not from a certificate authority.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
    // With no fingerprint given, the callback is not installed and the server's certificate is not
    // checked.
    if (!options.server_fingerprint.empty()) {
        // A resumed session skips certificate checks: every connection must show its own.
        curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, install_pin);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &pin);
    }
    if (options.certificate) {
        curl_easy_setopt(easy, CURLOPT_SSLCERT, options.certificate->cert_pem.c_str());
        curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
        curl_easy_setopt(easy, CURLOPT_SSLKEY, options.certificate->key_pem.c_str());
        curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);

    bool has_content_type = false;
    curl_slist* list = nullptr;
    for (const auto& [name, value] : request.headers) {
        has_content_type = has_content_type || equal_ignoring_ascii_case(name, "content-type");
        // curl copies the text but may return a new head, so the result must be assigned back.
        list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    if (!std::holds_alternative<std::monostate>(request.body) && !has_content_type) {
        list = curl_slist_append(list, "Content-Type:");  // no form type on raw bytes
    }
    // curl does not copy the list; the Transfer owns it so that it lasts as long as the request.
    transfer.header_list.reset(list);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

    if (const auto* bytes = std::get_if<std::string>(&request.body)) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        // curl keeps this pointer without copying, so the request must outlive the transfer. The
        // explicit size lets the body hold zero bytes or be empty.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, bytes->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
    } else if (const auto* range = std::get_if<FileRange>(&request.body)) {
        transfer.file.open(range->path, std::ios::binary);
        transfer.file.seekg(static_cast<std::streamoff>(range->offset));
        // One check covers both the open and the seek. Seeking past the end is no error, so a
        // range longer than the file is noticed only in on_read.
        if (!transfer.file) {
            return tl::make_unexpected("cannot read " + range->path.string());
        }
        transfer.file_left = range->length;
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, Transfer::on_read);
        curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
        // Announces the range's length as the body size, whatever the file really holds.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(range->length));
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    // Changes only the method's name; whether a body is sent was decided by the POST or HTTPGET
    // option above.
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    return {};
}

PhoneResult PhoneClient::Impl::finish(Transfer& transfer, CURLcode code) {
    // Checked before the curl code, which would only report a failed handshake.
    if (pin.mismatch) {
        // Cleared so that a later request is not blamed for this mismatch.
        pin.mismatch = false;
        return tl::make_unexpected(
            "the server's certificate does not match the pinned fingerprint");
    }
    if (code != CURLE_OK) {
        std::string text = curl_easy_strerror(code);
        // curl fills the buffer only for some errors, so the general text comes first and the
        // detail is added if there is one.
        if (transfer.error[0] != '\0') {
            text += std::string(": ") + transfer.error;
        }
        return tl::make_unexpected(text);
    }
    long version = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &transfer.response.status);
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_HTTP_VERSION, &version);
    transfer.response.version =
        version == CURL_HTTP_VERSION_2_0 ? HttpVersion::http2 : HttpVersion::http1_1;
    return std::move(transfer.response);
}

PhoneClient::PhoneClient(ClientOptions options) : impl_(std::make_unique<Impl>()) {
    init_curl_once();
    // Copied before the next line moves options away.
    impl_->pin.expected = options.server_fingerprint;
    impl_->options = std::move(options);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
PhoneClient::~PhoneClient() = default;

// Lends the kept handle to a local Transfer for one request and takes it back afterwards, also
// when the request failed.
PhoneResult PhoneClient::send(const PhoneRequest& request) {
    if (!impl_->reused) {
        impl_->reused.reset(curl_easy_init());
    } else {
        // Clears the options, among them pointers into the previous Transfer, but keeps the open
        // connection for reuse.
        curl_easy_reset(impl_->reused.get());
    }
    Transfer transfer;
    transfer.easy = std::move(impl_->reused);
    auto result = impl_->prepare(transfer, request);
    // When prepare() failed, the code is just a filler: the next line returns the preparation
    // error instead.
    CURLcode code = result ? curl_easy_perform(transfer.easy.get()) : CURLE_OK;
    auto response = result ? impl_->finish(transfer, code) : tl::make_unexpected(result.error());
    // Must happen before transfer goes out of scope, or its destructor would free the handle and
    // close the connection.
    impl_->reused = std::move(transfer.easy);
    return response;
}

// Runs all requests at once and returns the results in the order of REQUESTS, whatever order they
// finish in. One that cannot be prepared gets its own error and does not hold up the others.
std::vector<PhoneResult> PhoneClient::send_concurrently(std::span<const PhoneRequest> requests) {
    MultiPtr multi(curl_multi_init());
    curl_multi_setopt(multi.get(), CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // Held by pointer because curl keeps each Transfer's address, which must not change when the
    // vector grows.
    std::vector<std::unique_ptr<Transfer>> transfers;
    // The text stays for a request whose end is not reported, as when the loop below breaks off.
    std::vector<PhoneResult> results(requests.size(), tl::make_unexpected("not sent"));
    for (std::size_t i = 0; i < requests.size(); ++i) {
        auto transfer = std::make_unique<Transfer>();
        transfer->easy.reset(curl_easy_init());
        if (auto prepared = impl_->prepare(*transfer, requests[i]); !prepared) {
            results[i] = tl::make_unexpected(prepared.error());
            // Fills the place so that transfers[i] still belongs to requests[i].
            transfers.push_back(nullptr);
            continue;
        }
        // Wait for the first connection so that all streams share it.
        curl_easy_setopt(transfer->easy.get(), CURLOPT_PIPEWAIT, 1L);
        // Stores the index itself in the pointer-sized field, to be read back when the transfer is
        // done.
        curl_easy_setopt(transfer->easy.get(), CURLOPT_PRIVATE, reinterpret_cast<char*>(i));
        curl_multi_add_handle(multi.get(), transfer->easy.get());
        transfers.push_back(std::move(transfer));
    }
    int running = 1;
    while (running > 0) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            break;
        }
        if (running > 0) {
            // Sleeps until a socket is ready, for at most a second, instead of spinning.
            curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
        }
    }
    int queued = 0;
    // Finished transfers are reported one by one. They are read before the handles are removed,
    // because removal invalidates the messages.
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        char* index = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &index);
        auto i = reinterpret_cast<std::size_t>(index);
        results[i] = impl_->finish(*transfers[i], message->data.result);
    }
    // Each easy handle must leave the multi handle before it is freed. On return transfers is
    // destroyed before multi, being declared after it, which is the order curl asks for.
    for (auto& transfer : transfers) {
        if (transfer) {
            curl_multi_remove_handle(multi.get(), transfer->easy.get());
        }
    }
    return results;
}

}  // namespace marvolin::phone
