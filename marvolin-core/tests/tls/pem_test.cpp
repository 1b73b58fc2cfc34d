#include "tls/pem.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

namespace marvolin::tls {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) {
    return {s.begin(), s.end()};
}

std::vector<std::uint8_t> counting(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return out;
}

std::vector<std::size_t> line_lengths(std::string_view text) {
    std::vector<std::size_t> out;
    while (!text.empty()) {
        auto end = text.find('\n');
        if (end == std::string_view::npos) {
            out.push_back(text.size());  // a last line without its line feed
            break;
        }
        out.push_back(end);
        text.remove_prefix(end + 1);
    }
    return out;
}

TEST(PemEncode, WritesTheStrictForm) {
    EXPECT_EQ(pem_encode("CERTIFICATE", {}),
              "-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n");
    EXPECT_EQ(pem_encode("PRIVATE KEY", bytes("abcd")),
              "-----BEGIN PRIVATE KEY-----\nYWJjZA==\n-----END PRIVATE KEY-----\n");
    // 48 bytes fill exactly one line of 64 characters; 49 spill into a short second line
    using Lengths = std::vector<std::size_t>;
    EXPECT_EQ(line_lengths(pem_encode("X", counting(48))), (Lengths{17, 64, 15}));
    EXPECT_EQ(line_lengths(pem_encode("X", counting(49))), (Lengths{17, 64, 4, 15}));
    EXPECT_EQ(line_lengths(pem_encode("X", counting(144))), (Lengths{17, 64, 64, 64, 15}));
}

// OpenSSL's own PEM reader decodes what we write, and we decode what we write, for every
// padding case and line break position.
TEST(PemEncode, RoundTripsThroughOpenSslAndOurReader) {
    for (std::size_t n = 1; n <= 200; ++n) {
        auto der = counting(n);
        std::string text = pem_encode("CERTIFICATE", der);

        BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long length = 0;
        ASSERT_EQ(PEM_read_bio(bio, &name, &header, &data, &length), 1) << n;
        EXPECT_STREQ(name, "CERTIFICATE");
        EXPECT_EQ(std::vector<std::uint8_t>(data, data + length), der) << n;
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
        BIO_free(bio);

        EXPECT_EQ(certificate_from_pem(bytes(text)), der) << n;
    }
}

TEST(PemSection, PicksTheFirstSectionWithTheLabel) {
    std::string file = "Subject: something\r\n" + pem_encode("PRIVATE KEY", bytes("key")) +
                       "between\n" + pem_encode("CERTIFICATE", bytes("first")) +
                       pem_encode("CERTIFICATE", bytes("second"));
    EXPECT_EQ(certificate_from_pem(bytes(file)), bytes("first"));
    EXPECT_EQ(private_key_from_pem(bytes(file)), bytes("key"));
}

TEST(PemSection, AcceptsCarriageReturnsAndNoFinalNewline) {
    std::string crlf = "-----BEGIN CERTIFICATE-----\r\nYWJj\r\nZA==\r\n-----END CERTIFICATE-----";
    EXPECT_EQ(certificate_from_pem(bytes(crlf)), bytes("abcd"));
    std::string cr = "-----BEGIN CERTIFICATE-----\rYWJjZA==\r-----END CERTIFICATE-----\r";
    EXPECT_EQ(certificate_from_pem(bytes(cr)), bytes("abcd"));
}

TEST(PemSection, ReportsTheReadersErrors) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "no items found"},
        {"just text\n", "no items found"},
        // PKCS#1 and SEC1 keys are not what the key file holds
        {pem_encode("EC PRIVATE KEY", bytes("k")), "no items found"},
        {"-----BEGIN CERTIFICATE-----\nYWJj\n",
         "missing section end marker: -----END CERTIFICATE-----"},
        {"-----BEGIN CERTIFICATE-----\nYWJj\n-----BEGIN CERTIFICATE-----\n",
         "illegal section start: -----BEGIN CERTIFICATE-----"},
        {"-----BEGIN CERTIFICATE\nYWJj\n", "illegal section start: -----BEGIN CERTIFICATE"},
        {"-----BEGIN CERTIFICATE-----\nYW*j\n-----END CERTIFICATE-----\n",
         "base64 decode error: invalid byte 0x2a at offset 2"},
        {"-----BEGIN CERTIFICATE-----\nYWJ\n-----END CERTIFICATE-----\n",
         "base64 decode error: invalid length 3"},
        {"-----BEGIN CERTIFICATE-----\nY===\n-----END CERTIFICATE-----\n",
         "base64 decode error: invalid byte 0x3d at offset 1"},
        // a section with another label still has to be closed
        {"-----BEGIN OTHER-----\nYWJj\n", "missing section end marker: -----END OTHER-----"},
        // bytes that are no text are escaped in the message
        {"-----BEGIN \xff-----\n-----BEGIN X-----\n", "illegal section start: -----BEGIN X-----"},
        {"-----BEGIN CERT\xc3\n", "illegal section start: -----BEGIN CERT\\xc3"},
    };
    for (const auto& [file, text] : cases) {
        auto result = certificate_from_pem(bytes(file));
        ASSERT_FALSE(result.has_value()) << file;
        EXPECT_EQ(result.error().text(), text) << file;
    }
}

TEST(PemSection, RefusesASectionOverTenMegabytes) {
    std::string file = "-----BEGIN CERTIFICATE-----\n";
    std::string line(64, 'A');
    line.push_back('\n');
    for (std::size_t body = 0; body <= kMaxPemSectionBytes; body += line.size() - 1) {
        file += line;
    }
    file += "-----END CERTIFICATE-----\n";
    auto result = certificate_from_pem(bytes(file));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, PemError::Kind::section_too_large);
    EXPECT_TRUE(result.error().text().starts_with("section too large: ")) << result.error().text();
}

}  // namespace
}  // namespace marvolin::tls
