// The PEM reader over arbitrary file contents: the certificate and key sections, and a
// section under a label the input chooses. A section it decodes is written and read back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "check.hpp"
#include "tls/pem.hpp"

namespace {

using namespace marvolin;

void read_back(std::string_view label, std::span<const std::uint8_t> der) {
    std::string text = tls::pem_encode(label, der);
    auto again =
        tls::pem_section({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, label);
    fuzz::check(again && std::equal(again->begin(), again->end(), der.begin(), der.end()),
                "a written PEM section reads back different");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> file(data, size);
    if (auto cert = tls::certificate_from_pem(file)) {
        read_back("CERTIFICATE", *cert);
    }
    if (auto key = tls::private_key_from_pem(file)) {
        read_back("PRIVATE KEY", *key);
    }
    // The label of the first line that opens a section, taken as the one to look for.
    std::string_view text = fuzz::as_text(data, size);
    constexpr std::string_view begin = "-----BEGIN ";
    if (auto at = text.find(begin); at != std::string_view::npos) {
        std::string_view rest = text.substr(at + begin.size());
        std::string_view label = rest.substr(0, rest.find("-----"));
        if (auto section = tls::pem_section(file, label);
            section && label.find_first_of("\r\n") == std::string_view::npos) {
            read_back(label, *section);
        }
    }
    return 0;
}
