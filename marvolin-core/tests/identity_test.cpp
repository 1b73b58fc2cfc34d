#include "identity.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include "support/base64.hpp"
#include "testing/temp_dir.hpp"
#include "tls/openssl.hpp"

namespace marvolin {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

tls::X509Ptr parse_certificate(const std::vector<std::uint8_t>& der) {
    const unsigned char* in = der.data();
    return tls::X509Ptr(d2i_X509(nullptr, &in, static_cast<long>(der.size())));
}

std::string subject_entry(X509* cert, int index, int* nid, int* string_type) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(X509_get_subject_name(cert), index);
    ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    *nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
    *string_type = ASN1_STRING_type(data);
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
            static_cast<std::size_t>(ASN1_STRING_length(data))};
}

// Seconds from now to T (negative in the past).
long long seconds_from_now(const ASN1_TIME* t) {
    int days = 0;
    int secs = 0;
    EXPECT_EQ(ASN1_TIME_diff(&days, &secs, nullptr, t), 1);
    return days * 86400LL + secs;
}

// Every line ends with one line feed, nothing but base64 between the markers, and every
// base64 line but the last is 64 characters long.
void expect_strict_pem(const std::string& text, std::string_view label) {
    std::string begin = "-----BEGIN " + std::string(label) + "-----\n";
    std::string end = "-----END " + std::string(label) + "-----\n";
    ASSERT_TRUE(text.starts_with(begin)) << text;
    ASSERT_TRUE(text.ends_with(end)) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    std::string_view body(text);
    body = body.substr(begin.size(), body.size() - begin.size() - end.size());
    ASSERT_TRUE(body.ends_with('\n'));
    std::vector<std::size_t> lengths;
    for (std::size_t start = 0; start < body.size();) {
        std::size_t stop = body.find('\n', start);
        lengths.push_back(stop - start);
        start = stop + 1;
    }
    ASSERT_GE(lengths.size(), 2u) << label;
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
        EXPECT_EQ(lengths[i], 64u) << label << " line " << i;
    }
    EXPECT_GT(lengths.back(), 0u);
    EXPECT_LE(lengths.back(), 64u);
}

TEST(Sha256Fingerprint, IsUnpaddedBase64UrlOfTheDigest) {
    EXPECT_EQ(sha256_fingerprint(bytes("abc")), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
    EXPECT_EQ(sha256_fingerprint({}), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(Identity, IsCreatedInAFreshFolderAndLoadedAgainOnTheNextStart) {
    TempDir dir;
    fs::path folder = dir / "data" / "identity";  // parents do not exist yet

    auto created = load_or_create_identity(folder, "Büro-PC ");
    ASSERT_TRUE(created.has_value()) << created.error().text();

    std::string cert_pem = read_file(folder / "cert.pem");
    std::string key_pem = read_file(folder / "key.pem");
    expect_strict_pem(cert_pem, "CERTIFICATE");
    expect_strict_pem(key_pem, "PRIVATE KEY");
    EXPECT_EQ(tls::certificate_from_pem(bytes(cert_pem)), created->cert_der);
    EXPECT_EQ(tls::private_key_from_pem(bytes(key_pem)), created->key_der);

    // the fingerprint is the one the phones compute over the DER inside cert.pem
    EXPECT_EQ(created->fingerprint.size(), 43u);
    EXPECT_EQ(created->fingerprint.find_first_of("=+/"), std::string::npos);
    EXPECT_EQ(created->fingerprint, sha256_fingerprint(created->cert_der));

    // the private key is for its owner's eyes only
    struct stat key_stat {};
    ASSERT_EQ(::stat((folder / "key.pem").c_str(), &key_stat), 0);
    EXPECT_EQ(key_stat.st_mode & 0777, 0600u);

    // a renamed PC keeps its certificate, old common name and all
    auto loaded = load_or_create_identity(folder, "Neuer Name");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(loaded->fingerprint, created->fingerprint);
    EXPECT_EQ(loaded->cert_der, created->cert_der);
    EXPECT_EQ(loaded->key_der, created->key_der);
}

TEST(Identity, CertificateCarriesTheExpectedFields) {
    auto identity = generate_certificate("Büro-PC ");
    ASSERT_TRUE(identity.has_value()) << identity.error().text();
    auto cert = parse_certificate(identity->cert_der);
    ASSERT_TRUE(cert);

    // subject: CN exactly as given (not trimmed), then O, both UTF8String; self-issued
    ASSERT_EQ(X509_NAME_entry_count(X509_get_subject_name(cert.get())), 2);
    int nid = 0;
    int type = 0;
    EXPECT_EQ(subject_entry(cert.get(), 0, &nid, &type), "Büro-PC ");
    EXPECT_EQ(nid, NID_commonName);
    EXPECT_EQ(type, V_ASN1_UTF8STRING);
    EXPECT_EQ(subject_entry(cert.get(), 1, &nid, &type), "Kolvanta");
    EXPECT_EQ(nid, NID_organizationName);
    EXPECT_EQ(type, V_ASN1_UTF8STRING);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(cert.get()), X509_get_issuer_name(cert.get())),
              0);

    // P-256 key, ecdsa-with-SHA256 signature that verifies with the certificate's own key
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_ecdsa_with_SHA256);
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    ASSERT_NE(key, nullptr);
    EXPECT_TRUE(EVP_PKEY_is_a(key, "EC"));
    char group[64] = {};
    ASSERT_EQ(EVP_PKEY_get_group_name(key, group, sizeof group, nullptr), 1);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(X509_verify(cert.get(), key), 1);
    EXPECT_EQ(X509_get_ext_by_NID(cert.get(), NID_subject_alt_name, -1), -1);
    EXPECT_FALSE(X509_check_ca(cert.get()));

    // a day back and 3650 days ahead, the time of day kept (a minute of slack for the clock)
    long long before = seconds_from_now(X509_get0_notBefore(cert.get()));
    long long after = seconds_from_now(X509_get0_notAfter(cert.get()));
    EXPECT_NEAR(before, -86400, 60);
    EXPECT_NEAR(after, 3650 * 86400LL, 60);
    EXPECT_EQ(after - before, 3651 * 86400LL);

    // the key is PKCS#8 and belongs to the certificate
    const unsigned char* in = identity->key_der.data();
    tls::Pkcs8Ptr pkcs8(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &in, static_cast<long>(identity->key_der.size())));
    ASSERT_TRUE(pkcs8);
    tls::PkeyPtr private_key(EVP_PKCS82PKEY(pkcs8.get()));
    ASSERT_TRUE(private_key);
    EXPECT_EQ(X509_check_private_key(cert.get(), private_key.get()), 1);

    // two calls, two key pairs
    auto other = generate_certificate("Büro-PC ");
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(other->fingerprint, identity->fingerprint);
    EXPECT_NE(other->key_der, identity->key_der);
}

// The command-line tool reads the written file the same way.
TEST(Identity, OpenSslToolReadsTheWrittenCertificate) {
    TempDir dir;
    ASSERT_TRUE(load_or_create_identity(dir.path(), "Stube Ä").has_value());
    std::string command =
        "openssl x509 -noout -text -nameopt utf8,show_type,sep_comma_plus_space -in '" +
        (dir / "cert.pem").string() + "' > '" + (dir / "out.txt").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir / "out.txt");
    std::string text = read_file(dir / "out.txt");
    for (std::string_view expected :
         {"Signature Algorithm: ecdsa-with-SHA256",
          "Issuer: CN=UTF8STRING:Stube Ä, O=UTF8STRING:Kolvanta",
          "Subject: CN=UTF8STRING:Stube Ä, O=UTF8STRING:Kolvanta",
          "Public Key Algorithm: id-ecPublicKey", "ASN1 OID: prime256v1", "Version: 3 (0x2)"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    command = "openssl pkey -noout -in '" + (dir / "key.pem").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(Identity, OneFileAloneIsReplacedByANewIdentity) {
    for (std::string_view present : {"cert.pem", "key.pem"}) {
        TempDir dir;
        write_file(dir / present, "old\n");
        ::chmod((dir / present).c_str(), 0644);

        auto identity = load_or_create_identity(dir.path(), "PC");
        ASSERT_TRUE(identity.has_value()) << present << ": " << identity.error().text();
        EXPECT_EQ(tls::certificate_from_pem(bytes(read_file(dir / "cert.pem"))),
                  identity->cert_der);
        EXPECT_EQ(tls::private_key_from_pem(bytes(read_file(dir / "key.pem"))), identity->key_der);
        struct stat key_stat {};
        ASSERT_EQ(::stat((dir / "key.pem").c_str(), &key_stat), 0);
        EXPECT_EQ(key_stat.st_mode & 0777, 0600u) << present;
    }
}

TEST(Identity, LoadsTheFirstCertificateSectionAndTakesLinksButNotFolders) {
    auto first = generate_certificate("first");
    auto second = generate_certificate("second");
    ASSERT_TRUE(first && second);
    TempDir dir;
    write_file(dir / "real" / "cert.pem", "Bag Attributes\n" +
                                              tls::pem_encode("CERTIFICATE", first->cert_der) +
                                              tls::pem_encode("CERTIFICATE", second->cert_der));
    write_file(dir / "real" / "key.pem", tls::pem_encode("PRIVATE KEY", first->key_der));
    fs::create_directories(dir / "identity");
    fs::create_symlink(dir / "real" / "cert.pem", dir / "identity" / "cert.pem");
    fs::create_symlink(dir / "real" / "key.pem", dir / "identity" / "key.pem");

    auto loaded = load_or_create_identity(dir / "identity", "PC");
    ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
    EXPECT_EQ(loaded->fingerprint, first->fingerprint);
    EXPECT_EQ(loaded->key_der, first->key_der);
}

// key.pem cannot be written (a folder stands in its way and does not count as the file):
// cert.pem is already there, so it was written first, and the error names key.pem.
TEST(Identity, WritesTheCertificateBeforeTheKey) {
    TempDir dir;
    fs::create_directories(dir / "key.pem");

    auto result = load_or_create_identity(dir.path(), "PC");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().text().starts_with("io error at " + (dir / "key.pem").string() +
                                                  ": Is a directory"))
        << result.error().text();
    EXPECT_TRUE(tls::certificate_from_pem(bytes(read_file(dir / "cert.pem"))).has_value());
}

TEST(Identity, ReportsDamagedOrUnreachableFilesWithTheirTexts) {
    auto good = generate_certificate("PC");
    ASSERT_TRUE(good.has_value());
    const std::string cert = tls::pem_encode("CERTIFICATE", good->cert_der);
    const std::string key = tls::pem_encode("PRIVATE KEY", good->key_der);
    struct Case {
        std::string cert_pem;
        std::string key_pem;
        std::string text;
    };
    const Case cases[] = {
        {"no certificate here\n", key, "stored certificate is not valid PEM: no items found"},
        {cert, tls::pem_encode("EC PRIVATE KEY", good->key_der),
         "stored certificate is not valid PEM: no items found"},
        {cert, "-----BEGIN PRIVATE KEY-----\nAAAA\n",
         "stored certificate is not valid PEM: missing section end marker: -----END PRIVATE "
         "KEY-----"},
        {"-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n", key,
         "stored certificate is not valid PEM: base64 decode error: invalid byte 0x21 at "
         "offset 0"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "cert.pem", c.cert_pem);
        write_file(dir / "key.pem", c.key_pem);
        auto result = load_or_create_identity(dir.path(), "PC");
        ASSERT_FALSE(result.has_value()) << c.text;
        EXPECT_EQ(result.error().text(), c.text);
        EXPECT_TRUE(std::holds_alternative<IdentityError::Pem>(result.error().kind));
    }

    // the identity folder cannot be made: a file stands where a parent folder should be
    TempDir dir;
    write_file(dir / "data", "a file");
    auto result = load_or_create_identity(dir / "data" / "identity", "PC");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().text().starts_with("io error at " +
                                                  (dir / "data" / "identity").string() + ": "))
        << result.error().text();
    const auto* io = std::get_if<IdentityError::Io>(&result.error().kind);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->path, dir / "data" / "identity");

    EXPECT_EQ(read_identity_file(dir / "missing.pem").error().text(),
              "io error at " + (dir / "missing.pem").string() +
                  ": No such file or directory (os error 2)");
}

TEST(Identity, GeneratorErrorText) {
    IdentityError error{IdentityError::Generate{"out of entropy"}};
    EXPECT_EQ(error.text(), "certificate generation failed: out of entropy");
}

}  // namespace
}  // namespace marvolin
