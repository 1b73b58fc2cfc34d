// Both base64 decoders. The strict base64url form has exactly one text per byte string, so
// every accepted text is what encoding its bytes gives; the PEM form decodes what it encodes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "check.hpp"
#include "support/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace marvolin;
    std::string_view text = fuzz::as_text(data, size);
    if (auto bytes = base64url_decode(text)) {
        fuzz::check(base64url_encode(*bytes) == text, "base64url accepts a second text");
    }
    if (auto bytes = base64_decode(text)) {
        auto again = base64_decode(base64_encode(*bytes));
        fuzz::check(again && *again == *bytes, "base64 of decoded bytes decodes different");
    }
    std::span<const std::uint8_t> bytes(data, size);
    auto url = base64url_decode(base64url_encode(bytes));
    fuzz::check(url && std::equal(url->begin(), url->end(), bytes.begin(), bytes.end()),
                "base64url does not decode what it encodes");
    auto standard = base64_decode(base64_encode(bytes));
    fuzz::check(
        standard && std::equal(standard->begin(), standard->end(), bytes.begin(), bytes.end()),
        "base64 does not decode what it encodes");
    return 0;
}
