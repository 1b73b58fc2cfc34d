#include "tls/server_config.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>

#include "identity.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::tls {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// What the server side saw of one handshake.
struct Outcome {
    bool accepted = false;
    std::string alpn;
    std::optional<std::string> client_fingerprint;
    std::string error;
};

// Accepts one TLS connection on 127.0.0.1 with CONFIG on its own thread.
class LoopbackServer {
public:
    explicit LoopbackServer(std::shared_ptr<const TlsServerConfig> config)
        : config_(std::move(config)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("cannot listen on loopback");
        }
        port_ = ntohs(addr.sin_port);
        outcome_ = std::async(std::launch::async, [this] { return serve_one(); });
    }
    ~LoopbackServer() {
        if (outcome_.valid()) {
            outcome_.wait();
        }
        ::close(listener_);
    }

    int port() const { return port_; }
    Outcome outcome() { return outcome_.get(); }

private:
    Outcome serve_one() {
        Outcome out;
        pollfd pfd{listener_, POLLIN, 0};
        if (::poll(&pfd, 1, 20000) != 1) {
            out.error = "no connection";
            return out;
        }
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        timeval timeout{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        SslPtr ssl(SSL_new(config_->native_handle()));
        SSL_set_fd(ssl.get(), fd);
        if (SSL_accept(ssl.get()) == 1) {
            out.accepted = true;
            const unsigned char* alpn = nullptr;
            unsigned int alpn_len = 0;
            SSL_get0_alpn_selected(ssl.get(), &alpn, &alpn_len);
            out.alpn.assign(reinterpret_cast<const char*>(alpn), alpn_len);
            if (auto der = peer_certificate_der(ssl.get())) {
                out.client_fingerprint = sha256_fingerprint(*der);
            }
            SSL_shutdown(ssl.get());
        } else {
            out.error = take_openssl_error("handshake failed");
        }
        ssl.reset();
        ::close(fd);
        return out;
    }

    std::shared_ptr<const TlsServerConfig> config_;
    int listener_ = -1;
    int port_ = 0;
    std::future<Outcome> outcome_;
};

std::shared_ptr<const TlsServerConfig> server_config() {
    install_crypto_provider();  // what the shell does at start-up; harmless when repeated
    auto identity = generate_certificate("server");
    EXPECT_TRUE(identity.has_value());
    auto config = tls_server_config(identity->cert_der, identity->key_der);
    EXPECT_TRUE(config.has_value()) << config.error().text();
    return *config;
}

// A self-signed certificate of any key type and validity, as a phone might make it.
struct ClientCert {
    X509Ptr cert;
    PkeyPtr key;
};

ClientCert make_client_cert(PkeyPtr key, long valid_from_days, long valid_to_days) {
    X509Ptr cert(X509_new());
    X509_set_version(cert.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("phone"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    X509_time_adj_ex(X509_getm_notBefore(cert.get()), valid_from_days, 0, nullptr);
    X509_time_adj_ex(X509_getm_notAfter(cert.get()), valid_to_days, 0, nullptr);
    X509_set_pubkey(cert.get(), key.get());
    bool raw_signature = EVP_PKEY_is_a(key.get(), "ED25519");
    EXPECT_GT(X509_sign(cert.get(), key.get(), raw_signature ? nullptr : EVP_sha256()), 0);
    return {std::move(cert), std::move(key)};
}

struct ClientOptions {
    int max_version = TLS1_3_VERSION;
    const ClientCert* cert = nullptr;
    std::vector<std::string> alpn{};  // in the order the client offers them
    EVP_PKEY* key = nullptr;          // in place of the certificate's own key
};

// Runs a client handshake against PORT; the server's outcome is what the tests judge, since
// in TLS 1.3 the client finishes before the server has looked at its certificate.
void connect_client(int port, const ClientOptions& options) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
    SSL_CTX_set_max_proto_version(ctx.get(), options.max_version);
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
    if (options.cert != nullptr) {
        EVP_PKEY* key = options.key ? options.key : options.cert->key.get();
        ASSERT_EQ(SSL_CTX_use_cert_and_key(ctx.get(), options.cert->cert.get(), key, nullptr, 1),
                  1);
    }
    if (!options.alpn.empty()) {
        std::string wire;
        for (const auto& p : options.alpn) {
            wire.push_back(static_cast<char>(p.size()));
            wire += p;
        }
        ASSERT_EQ(
            SSL_CTX_set_alpn_protos(ctx.get(), reinterpret_cast<const unsigned char*>(wire.data()),
                                    static_cast<unsigned int>(wire.size())),
            0);
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval timeout{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    SslPtr ssl(SSL_new(ctx.get()));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_connect(ssl.get()) == 1) {
        // reading lets the server's verdict on our certificate arrive before we hang up
        char byte = 0;
        SSL_read(ssl.get(), &byte, 1);
    }
    ERR_clear_error();
    ssl.reset();
    ::close(fd);
}

// A P-256 key that claims PUBLIC_OF's public key but signs with SECRET_OF's private one: a
// client holding a copied certificate without its key. OpenSSL's own checks compare only the
// public halves.
PkeyPtr impostor_key(EVP_PKEY* public_of, EVP_PKEY* secret_of) {
    unsigned char pub[128];
    std::size_t pub_len = 0;
    BIGNUM* priv = nullptr;
    if (EVP_PKEY_get_octet_string_param(public_of, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub,
                                        &pub_len) != 1 ||
        EVP_PKEY_get_bn_param(secret_of, OSSL_PKEY_PARAM_PRIV_KEY, &priv) != 1) {
        return nullptr;
    }
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "P-256", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, pub, pub_len);
    OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_PRIV_KEY, priv);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata_init(ctx) == 1) {
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params);
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(priv);
    return PkeyPtr(key);
}

PkeyPtr rsa_key() {
    return PkeyPtr(EVP_RSA_gen(2048));
}

TEST(TlsServerConfig, AcceptsAnySelfMadeClientCertificateAndKnowsItsFingerprint) {
    auto config = server_config();
    struct Case {
        const char* name;
        PkeyPtr key;
        long from_days;
        long to_days;
    };
    Case cases[] = {
        {"P-256", PkeyPtr(EVP_EC_gen("P-256")), -1, 365},
        {"P-384", PkeyPtr(EVP_EC_gen("P-384")), -1, 365},
        {"Ed25519", PkeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")), -1, 365},
        // long expired, and RSA signs with PSS in TLS 1.3
        {"RSA expired", rsa_key(), -400, -30},
        {"not yet valid", PkeyPtr(EVP_EC_gen("P-256")), 30, 60},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(c.key) << c.name;
        ClientCert cert = make_client_cert(std::move(c.key), c.from_days, c.to_days);
        LoopbackServer server(config);
        connect_client(server.port(), {.cert = &cert});
        Outcome outcome = server.outcome();
        EXPECT_TRUE(outcome.accepted) << c.name << ": " << outcome.error;
        auto der = to_der<X509>(cert.cert.get(), i2d_X509);
        EXPECT_EQ(outcome.client_fingerprint, sha256_fingerprint(der)) << c.name;
    }
}

TEST(TlsServerConfig, RefusesNoCertificateAStolenCertificateAndTls12) {
    auto config = server_config();
    ClientCert cert = make_client_cert(PkeyPtr(EVP_EC_gen("P-256")), -1, 365);
    {
        LoopbackServer server(config);
        connect_client(server.port(), {});
        Outcome outcome = server.outcome();
        EXPECT_FALSE(outcome.accepted);
        EXPECT_NE(outcome.error.find("peer did not return a certificate"), std::string::npos)
            << outcome.error;
    }
    {
        LoopbackServer server(config);
        connect_client(server.port(), {.max_version = TLS1_2_VERSION, .cert = &cert});
        Outcome outcome = server.outcome();
        EXPECT_FALSE(outcome.accepted);
        EXPECT_NE(outcome.error.find("unsupported protocol"), std::string::npos) << outcome.error;
    }
    {
        // someone else's certificate: the handshake signature does not verify
        PkeyPtr other_key(EVP_EC_gen("P-256"));
        PkeyPtr impostor = impostor_key(cert.key.get(), other_key.get());
        ASSERT_TRUE(impostor);
        LoopbackServer server(config);
        connect_client(server.port(), {.cert = &cert, .key = impostor.get()});
        Outcome outcome = server.outcome();
        EXPECT_FALSE(outcome.accepted);
        EXPECT_NE(outcome.error.find("bad signature"), std::string::npos) << outcome.error;
    }
}

TEST(TlsServerConfig, ChoosesAlpnByItsOwnPreference) {
    auto config = server_config();
    ClientCert cert = make_client_cert(PkeyPtr(EVP_EC_gen("P-256")), -1, 365);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"http/1.1", "h2"}, "h2"},
        {{"h2", "http/1.1"}, "h2"},
        {{"http/1.1"}, "http/1.1"},
        {{}, ""},  // no ALPN offered, none chosen
    };
    for (const auto& [offered, chosen] : cases) {
        LoopbackServer server(config);
        connect_client(server.port(), {.cert = &cert, .alpn = offered});
        Outcome outcome = server.outcome();
        EXPECT_TRUE(outcome.accepted) << chosen << ": " << outcome.error;
        EXPECT_EQ(outcome.alpn, chosen);
    }
    // offering only protocols the server does not speak ends the handshake
    LoopbackServer server(config);
    connect_client(server.port(), {.cert = &cert, .alpn = {"spdy/3"}});
    EXPECT_FALSE(server.outcome().accepted);
}

TEST(TlsServerConfig, RefusesAKeyThatDoesNotBelongToTheCertificate) {
    auto a = generate_certificate("a");
    auto b = generate_certificate("b");
    ASSERT_TRUE(a && b);
    auto config = tls_server_config(a->cert_der, b->key_der);
    ASSERT_FALSE(config.has_value());
    EXPECT_FALSE(config.error().text().empty());

    auto garbage = tls_server_config(a->cert_der, std::vector<std::uint8_t>{1, 2, 3});
    EXPECT_FALSE(garbage.has_value());
}

// The command-line client as an outside referee: what the certificate request carries, and
// the handshake from both sides.
class SClient : public ::testing::Test {
protected:
    void SetUp() override {
        auto phone = generate_certificate("phone");
        ASSERT_TRUE(phone.has_value());
        phone_fingerprint_ = phone->fingerprint;
        write_file(dir_ / "cert.pem", pem_encode("CERTIFICATE", phone->cert_der));
        write_file(dir_ / "key.pem", pem_encode("PRIVATE KEY", phone->key_der));
        config_ = server_config();
    }

    // Runs s_client with ARGS; returns its output.
    std::string run(LoopbackServer& server, const std::string& args) {
        std::string out = (dir_ / "out.txt").string();
        std::string command =
            "timeout 30 openssl s_client -connect 127.0.0.1:" + std::to_string(server.port()) +
            " " + args + " < /dev/null > '" + out + "' 2>&1";
        std::system(command.c_str());
        return read_file(out);
    }

    std::string client_key_args() const {
        return "-cert '" + (dir_ / "cert.pem").string() + "' -key '" + (dir_ / "key.pem").string() +
               "'";
    }

    TempDir dir_;
    std::string phone_fingerprint_;
    std::shared_ptr<const TlsServerConfig> config_;
};

TEST_F(SClient, NegotiatesTls13WithH2AndAsksForACertificateFromAnyone) {
    LoopbackServer server(config_);
    std::string text = run(server, "-tls1_3 -alpn http/1.1,h2 " + client_key_args());
    Outcome outcome = server.outcome();
    EXPECT_TRUE(outcome.accepted) << outcome.error << "\n" << text;
    EXPECT_EQ(outcome.client_fingerprint, phone_fingerprint_);
    for (std::string_view expected :
         {"New, TLSv1.3", "ALPN protocol: h2", "No client certificate CA names sent",
          "Requested Signature Algorithms: "
          "ECDSA+SHA384:ECDSA+SHA256:ed25519:RSA-PSS+SHA512:RSA-PSS+SHA384:RSA-PSS+SHA256:"
          "RSA+SHA512:RSA+SHA384:RSA+SHA256\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
}

// Only a client that comes back (a paired phone) is sent tickets, the library's two; it
// resumes, and the resumed session still names its certificate. A client that will not come
// back gets none, so that it costs no ticket to make.
TEST_F(SClient, OnlyAReturningClientIsSentTicketsAndResumes) {
    auto stranger = generate_certificate("stranger");
    ASSERT_TRUE(stranger.has_value());
    write_file(dir_ / "stranger.pem", pem_encode("CERTIFICATE", stranger->cert_der));
    write_file(dir_ / "stranger.key", pem_encode("PRIVATE KEY", stranger->key_der));
    auto identity = generate_certificate("server");
    ASSERT_TRUE(identity.has_value());
    auto made = tls_server_config(identity->cert_der, identity->key_der,
                                  [this](std::span<const std::uint8_t> der) {
                                      return sha256_fingerprint(der) == phone_fingerprint_;
                                  });
    ASSERT_TRUE(made.has_value());
    struct Case {
        const char* who;
        std::string key_args;
        std::string fingerprint;
        std::size_t tickets;
    };
    const Case cases[] = {
        {"phone", client_key_args(), phone_fingerprint_, 2},
        {"stranger",
         "-cert '" + (dir_ / "stranger.pem").string() + "' -key '" +
             (dir_ / "stranger.key").string() + "'",
         stranger->fingerprint, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        const std::string session = (dir_ / (std::string(c.who) + ".session")).string();
        {
            LoopbackServer first(*made);
            std::string text =
                run(first, "-tls1_3 -ign_eof " + c.key_args + " -sess_out '" + session + "'");
            Outcome outcome = first.outcome();
            ASSERT_TRUE(outcome.accepted) << text;
            EXPECT_EQ(outcome.client_fingerprint, c.fingerprint);
            std::size_t tickets = 0;
            for (auto at = text.find("New Session Ticket arrived"); at != std::string::npos;
                 at = text.find("New Session Ticket arrived", at + 1)) {
                ++tickets;
            }
            EXPECT_EQ(tickets, c.tickets) << text;
        }
        if (c.tickets == 0) {
            // Nothing to resume with: the client keeps no session.
            EXPECT_FALSE(std::filesystem::exists(session));
            continue;
        }
        LoopbackServer second(*made);
        std::string text = run(second, "-tls1_3 " + c.key_args + " -sess_in '" + session + "'");
        Outcome outcome = second.outcome();
        EXPECT_TRUE(outcome.accepted) << outcome.error << "\n" << text;
        EXPECT_NE(text.find("Reused, TLSv1.3"), std::string::npos) << text;
        EXPECT_EQ(outcome.client_fingerprint, c.fingerprint);
    }
}

TEST_F(SClient, IsRefusedWithTls12) {
    LoopbackServer server(config_);
    std::string text = run(server, "-tls1_2 " + client_key_args());
    EXPECT_FALSE(server.outcome().accepted) << text;
    EXPECT_NE(text.find("alert protocol version"), std::string::npos) << text;
}

}  // namespace
}  // namespace marvolin::tls
