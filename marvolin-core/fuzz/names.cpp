// The file-name and folder-name sanitisers over arbitrary bytes: every result must be one safe
// path component within its byte limit, and joining a device and album folder must stay
// inside the target folder. The first byte chooses the limit.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "check.hpp"
#include "storage/names.hpp"
#include "support/unicode.hpp"

namespace {

using namespace marvolin;
using fuzz::check;

void check_component(const std::string& name, std::size_t limit) {
    check(!name.empty(), "a sanitised name is empty");
    check(name.size() <= limit, "a sanitised name is over its limit");
    check(is_valid_utf8(name), "a sanitised name is not UTF-8");
    check(name != "." && name != "..", "a sanitised name is a dot folder");
    check(std::none_of(name.begin(), name.end(),
                       [](char c) {
                           auto u = static_cast<unsigned char>(c);
                           return u < 0x20 || u == 0x7f ||
                                  std::string_view("/\\\"*:<>?|").find(c) != std::string_view::npos;
                       }),
          "a sanitised name holds a forbidden character");
    // U+0080 to U+009F, the C1 controls, are C2 80 to C2 9F in UTF-8.
    for (std::size_t at = name.find('\xC2'); at != std::string::npos;
         at = name.find('\xC2', at + 1)) {
        auto next = static_cast<unsigned char>(name[at + 1]);
        check(next < 0x80 || next > 0x9F, "a sanitised name holds a C1 control");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string_view text = fuzz::as_text(data + 1, size - 1);
    std::size_t limit = kUnnamedFile.size() + data[0];
    check_component(sanitize_file_name(text, limit), limit);
    check_component(sanitize_file_name(text, kFileNameLimit), kFileNameLimit);

    std::string folder = device_folder_name(text);
    check_component(folder, kFolderNameLimit);
    const std::filesystem::path target("/target");
    auto dir = device_target_dir(target, folder, text);
    auto relative = dir.lexically_relative(target);
    check(!relative.empty() && *relative.begin() == folder &&
              std::distance(relative.begin(), relative.end()) <= 2 &&
              std::none_of(relative.begin(), relative.end(),
                           [](const std::filesystem::path& p) { return p == ".." || p == "."; }),
          "a device and album folder leave their place");
    return 0;
}
