/*
 * Writes DER bytes as labelled PEM text and reads the first section with a given label back out of
 * a file. Reading goes over the input once: lines are cut, trimmed, matched against the markers
 * and gathered into a base64 body, which is decoded only when the label fits. A malformed section
 * met before the wanted one ends the read with an error, while whatever follows the wanted one is
 * not looked at. Errors carry a kind and a detail, which PemError::text joins into a message.
 */
#include "tls/pem.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "support/base64.hpp"

namespace marvolin::tls {

namespace {

constexpr std::size_t kLineLength = 64;
constexpr std::string_view kBegin = "-----BEGIN ";
constexpr std::string_view kEnd = "-----END ";
constexpr std::string_view kDashes = "-----";

// Shows a line from the file in an error text; bytes outside printable ASCII are escaped so
// that the text stays valid UTF-8 wherever it is shown or logged.
std::string printable(std::string_view line) {
    std::string out;
    for (char c : line) {
        // A plain char may be signed; as an unsigned byte, 0xE9 is shown as \xe9.
        auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f) {
            out.push_back(c);
        } else {
            out += fmt::format("\\x{:02x}", b);
        }
    }
    return out;
}

std::string_view trim(std::string_view s) {
    // No line feed or carriage return here, because Lines has already cut the text at those.
    constexpr std::string_view kSpace = " \t\f\v";
    auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    auto last = s.find_last_not_of(kSpace);
    return s.substr(first, last - first + 1);
}

// The label of a begin line, or nullopt when the line is no well-formed begin line.
std::optional<std::string_view> begin_label(std::string_view line) {
    // The label may be empty: "-----BEGIN -----" is exactly 16 bytes and gives a label of length
    // 0.
    if (!line.starts_with(kBegin) || !line.ends_with(kDashes) ||
        line.size() < kBegin.size() + kDashes.size()) {
        return std::nullopt;
    }
    return line.substr(kBegin.size(), line.size() - kBegin.size() - kDashes.size());
}

// Splits at line feeds and carriage returns, so CRLF yields an extra empty line.
class Lines {
public:
    explicit Lines(std::string_view text) : rest_(text) {}

    std::optional<std::string_view> next() {
        if (done_) {
            return std::nullopt;
        }
        auto end = rest_.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            // The rest after the last line end is the final line, even when empty; done_ then
            // stops the next call.
            done_ = true;
            return rest_;
        }
        auto line = rest_.substr(0, end);
        rest_.remove_prefix(end + 1);
        return line;
    }

private:
    std::string_view rest_;
    bool done_ = false;
};

}  // namespace

std::string PemError::text() const {
    switch (kind) {
        case Kind::no_items_found:
            return "no items found";
        case Kind::missing_section_end:
            return "missing section end marker: " + detail;
        case Kind::illegal_section_start:
            return "illegal section start: " + detail;
        case Kind::base64_decode:
            return "base64 decode error: " + detail;
        case Kind::section_too_large:
            return "section too large: " + detail;
    }
    return detail;
}

std::string pem_encode(std::string_view label, std::span<const std::uint8_t> der) {
    std::string body = base64_encode(der);
    std::string out = fmt::format("{}{}{}\n", kBegin, label, kDashes);
    for (std::size_t i = 0; i < body.size(); i += kLineLength) {
        // append stops at the end of body, so 100 characters give lines of 64 and 36.
        out.append(body, i, kLineLength);
        out.push_back('\n');
    }
    out += fmt::format("{}{}{}\n", kEnd, label, kDashes);
    return out;
}

Result<std::vector<std::uint8_t>, PemError> pem_section(std::span<const std::uint8_t> file,
                                                        std::string_view label) {
    Lines lines(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()));
    while (auto raw = lines.next()) {
        std::string_view line = trim(*raw);
        if (!line.starts_with(kBegin)) {
            continue;  // text outside sections
        }
        auto section_label = begin_label(line);
        if (!section_label) {
            return fail(PemError{PemError::Kind::illegal_section_start, printable(line)});
        }
        std::string end_line = fmt::format("{}{}{}", kEnd, *section_label, kDashes);
        std::string body;
        bool closed = false;
        // The same Lines object goes on here, so after the end line the outer loop resumes behind
        // this section.
        while (auto inner_raw = lines.next()) {
            std::string_view inner = trim(*inner_raw);
            if (inner == end_line) {
                closed = true;
                break;
            }
            if (inner.starts_with(kBegin)) {
                return fail(PemError{PemError::Kind::illegal_section_start, printable(inner)});
            }
            // Checked before appending, and for sections of other labels too; it counts trimmed
            // base64 characters, not decoded bytes.
            if (body.size() + inner.size() > kMaxPemSectionBytes) {
                return fail(PemError{PemError::Kind::section_too_large,
                                     fmt::format("more than {} bytes", kMaxPemSectionBytes)});
            }
            body += inner;
        }
        if (!closed) {
            return fail(PemError{PemError::Kind::missing_section_end, printable(end_line)});
        }
        // Tested only once the section is closed, so an unclosed section of another label fails
        // the read, whereas bad base64 in a closed one goes unnoticed.
        if (*section_label != label) {
            continue;
        }
        auto der = base64_decode(body);
        if (!der) {
            return fail(PemError{PemError::Kind::base64_decode, der.error()});
        }
        return std::move(*der);
    }
    return fail(PemError{PemError::Kind::no_items_found, {}});
}

Result<std::vector<std::uint8_t>, PemError> certificate_from_pem(
    std::span<const std::uint8_t> file) {
    // Of several certificates in a file only the first is returned.
    return pem_section(file, "CERTIFICATE");
}

Result<std::vector<std::uint8_t>, PemError> private_key_from_pem(
    std::span<const std::uint8_t> file) {
    return pem_section(file, "PRIVATE KEY");
}

}  // namespace marvolin::tls
