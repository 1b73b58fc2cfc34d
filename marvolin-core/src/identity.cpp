/*
 * Gives the server one lasting TLS identity: the stored certificate and key are loaded when both
 * files are there, and otherwise a new self-signed pair is generated and written. Both paths end
 * in make_identity, so the fingerprint is derived from the certificate's DER bytes each time and
 * is not stored on its own. Memory holds DER while the disk holds PEM, and the conversion happens
 * at the load and create steps. Each failure comes back as an IdentityError naming its stage:
 * generating, file access or PEM parsing.
 */
#include "identity.hpp"

#include <array>
#include <chrono>
#include <ctime>

#include <openssl/bn.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "platform/file.hpp"
#include "support/atomic_file.hpp"
#include "support/base64.hpp"
#include "support/state_file.hpp"
#include "tls/openssl.hpp"

namespace marvolin {

namespace {

constexpr std::string_view kOrganization = "Kolvanta";
constexpr long kDaysBefore = -1;
constexpr long kDaysAfter = 3650;
constexpr std::size_t kSerialBytes = 16;

IdentityError io_error(const std::filesystem::path& path, IoError error) {
    return IdentityError{IdentityError::Io{path, std::move(error)}};
}

// Call it right at the step that failed: OpenSSL keeps its errors in a per-thread queue, which
// later calls can change.
IdentityError generate_error(std::string_view what) {
    return IdentityError{IdentityError::Generate{tls::take_openssl_error(what)}};
}

enum class FileAccess {
    normal,
    owner_only,  // for the private key
};

// The fingerprint is taken on its own line first, because the return moves cert_der away.
Identity make_identity(std::vector<std::uint8_t> cert_der, std::vector<std::uint8_t> key_der) {
    std::string fingerprint = sha256_fingerprint(cert_der);
    return Identity{std::move(key_der), std::move(fingerprint), std::move(cert_der)};
}

// A plain create-or-truncate write, not an atomic replace, synced before it is closed.
Result<void, IdentityError> write_identity_file(const std::filesystem::path& path,
                                                std::string_view text,
                                                FileAccess access = FileAccess::normal) {
    // The owner-only mode is passed at creation, so a new key file does not exist with wider
    // access even for a moment.
    const std::uint32_t mode = access == FileAccess::owner_only ? 0600 : 0666;
    auto opened = file::File::open(path, file::Open::create_or_truncate, mode);
    if (!opened) {
        return fail(io_error(path, opened.error()));
    }
    // An existing file keeps its old mode on open; narrow it before the key goes in.
    if (access == FileAccess::owner_only) {
        if (auto narrowed = opened->set_mode(0600); !narrowed) {
            return fail(io_error(path, narrowed.error()));
        }
    }
    if (auto written = opened->write_all(text); !written) {
        return fail(io_error(path, written.error()));
    }
    if (auto synced = opened->sync(); !synced) {
        return fail(io_error(path, synced.error()));
    }
    // Closed explicitly because a close can still report an error, which a destructor would have
    // no way to return.
    if (auto closed = opened->close(); !closed) {
        return fail(io_error(path, closed.error()));
    }
    return {};
}

// The -1 appends the entry and the 0 gives it a set of its own, so the entries stand in the name
// in the order of the calls.
bool add_utf8_entry(X509_NAME* name, int nid, std::string_view value) {
    // A plain type (no MBSTRING flag) stores the bytes as a UTF8String as they are.
    return X509_NAME_add_entry_by_NID(name, nid, V_ASN1_UTF8STRING,
                                      reinterpret_cast<const unsigned char*>(value.data()),
                                      static_cast<int>(value.size()), -1, 0) == 1;
}

bool set_random_serial(X509* cert) {
    std::array<unsigned char, kSerialBytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return false;
    }
    // Clearing the top bit keeps the DER integer from needing a leading zero byte, and setting the
    // next one fixes its length at 16 bytes: 0xC5 becomes 0x45, 0x00 becomes 0x40.
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0x7f) | 0x40);  // positive, never zero
    BIGNUM* bn = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
    if (bn == nullptr) {
        return false;
    }
    // This writes into the serial the certificate already owns, so only the BIGNUM is freed here,
    // on success and failure alike.
    bool ok = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    BN_free(bn);
    return ok;
}

// False for a directory and for a path whose kind cannot be determined; load_or_create_identity
// then goes on to create.
bool exists_as_file(const std::filesystem::path& path) {
    auto kind = file::kind_of(path);  // follows links
    return kind && kind != file::Kind::directory;
}

// Both files are read before either is parsed, so an unreadable key is reported ahead of a
// malformed certificate.
Result<Identity, IdentityError> load_identity(const std::filesystem::path& cert_path,
                                              const std::filesystem::path& key_path) {
    auto cert_pem = read_identity_file(cert_path);
    if (!cert_pem) {
        return fail(cert_pem.error());
    }
    auto key_pem = read_identity_file(key_path);
    if (!key_pem) {
        return fail(key_pem.error());
    }
    auto cert_der = tls::certificate_from_pem(*cert_pem);
    if (!cert_der) {
        return fail(IdentityError{IdentityError::Pem{cert_der.error()}});
    }
    auto key_der = tls::private_key_from_pem(*key_pem);
    if (!key_der) {
        return fail(IdentityError{IdentityError::Pem{key_der.error()}});
    }
    return make_identity(std::move(*cert_der), std::move(*key_der));
}

Result<Identity, IdentityError> create_identity(const std::filesystem::path& folder,
                                                const std::filesystem::path& cert_path,
                                                const std::filesystem::path& key_path,
                                                std::string_view server_name) {
    if (auto made = create_folders(folder); !made) {
        return fail(io_error(folder, made.error()));
    }
    // Generated before any file is opened, so a failure here leaves what is on the disk untouched.
    auto identity = generate_certificate(server_name);
    if (!identity) {
        return identity;
    }
    if (auto written =
            write_identity_file(cert_path, tls::pem_encode("CERTIFICATE", identity->cert_der));
        !written) {
        return fail(written.error());
    }
    if (auto written = write_identity_file(
            key_path, tls::pem_encode("PRIVATE KEY", identity->key_der), FileAccess::owner_only);
        !written) {
        return fail(written.error());
    }
    // Phones pin the fingerprint: once it is handed out, a power cut must not lose the files.
    if (auto synced = file::sync_folder(folder); !synced) {
        return fail(io_error(folder, synced.error()));
    }
    return identity;
}

}  // namespace

// The visitor needs an overload for each alternative of the variant; a new alternative without one
// does not compile.
std::string IdentityError::text() const {
    struct Visitor {
        std::string operator()(const Generate& e) const {
            return "certificate generation failed: " + e.message;
        }
        std::string operator()(const Io& e) const {
            return "io error at " + e.path.string() + ": " + e.error.text();
        }
        std::string operator()(const Pem& e) const {
            return "stored certificate is not valid PEM: " + e.error.text();
        }
    };
    return std::visit(Visitor{}, kind);
}

Result<Identity, IdentityError> load_or_create_identity(const std::filesystem::path& folder,
                                                        std::string_view server_name) {
    auto cert_path = folder / "cert.pem";
    auto key_path = folder / "key.pem";
    // One file alone is not enough: with only cert.pem present, a new pair is made and the
    // fingerprint changes. When both exist, a read or parse failure is returned and does not lead
    // to a new identity, since that would cut off phones that pinned the old one.
    if (exists_as_file(cert_path) && exists_as_file(key_path)) {
        return load_identity(cert_path, key_path);
    }
    return create_identity(folder, cert_path, key_path, server_name);
}

Result<Identity, IdentityError> generate_certificate(std::string_view server_name) {
    tls::PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        return fail(generate_error("key generation failed"));
    }
    tls::X509Ptr cert(X509_new());
    tls::X509NamePtr name(X509_NAME_new());
    if (!cert || !name || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
        !set_random_serial(cert.get())) {
        return fail(generate_error("could not start the certificate"));
    }
    // Subject and issuer are the same name, as a self-signed certificate requires. Both setters
    // copy it, so the local name is still freed by its own pointer.
    if (!add_utf8_entry(name.get(), NID_commonName, server_name) ||
        !add_utf8_entry(name.get(), NID_organizationName, kOrganization) ||
        X509_set_subject_name(cert.get(), name.get()) != 1 ||
        X509_set_issuer_name(cert.get(), name.get()) != 1) {
        return fail(generate_error("could not set the distinguished name"));
    }
    // Both ends are counted from this one instant, one day back and 3650 days ahead, so the whole
    // span is 3651 days. The day back lets a phone whose clock runs somewhat behind accept a new
    // certificate.
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    if (X509_time_adj_ex(X509_getm_notBefore(cert.get()), kDaysBefore, 0, &now) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(cert.get()), kDaysAfter, 0, &now) == nullptr) {
        return fail(generate_error("could not set the validity period"));
    }
    // Signing comes last because the signature covers the fields set above; a later change would
    // invalidate it. X509_sign returns the signature's length, not 1, hence the different test.
    if (X509_set_pubkey(cert.get(), key.get()) != 1 ||
        X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) {
        return fail(generate_error("could not sign the certificate"));
    }
    auto cert_der = tls::to_der<X509>(cert.get(), i2d_X509);
    tls::Pkcs8Ptr pkcs8(EVP_PKEY2PKCS8(key.get()));
    auto key_der = pkcs8 ? tls::to_der<PKCS8_PRIV_KEY_INFO>(pkcs8.get(), i2d_PKCS8_PRIV_KEY_INFO)
                         : std::vector<std::uint8_t>{};
    // A failed PKCS#8 conversion also leaves key_der empty, so this one check covers it along with
    // both encodings.
    if (cert_der.empty() || key_der.empty()) {
        return fail(generate_error("could not encode the certificate or key"));
    }
    return make_identity(std::move(cert_der), std::move(key_der));
}

// Returns the file's bytes as they are, without checking that they are PEM; load_identity does the
// parsing.
Result<std::vector<std::uint8_t>, IdentityError> read_identity_file(
    const std::filesystem::path& path) {
    auto text = read_whole_file(path);
    if (!text) {
        return fail(io_error(path, text.error()));
    }
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

// The 32 digest bytes are 256 bits, and at 6 bits a character that takes 43 characters. Over a
// certificate the hash covers the serial and dates too, so a renewed certificate gets another
// fingerprint even with the same key.
std::string sha256_fingerprint(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(bytes.data(), bytes.size(), digest.data());
    return base64url_encode(digest);
}

}  // namespace marvolin
