// The "upload-offset" header: an accepted value is exactly the decimal digits it holds.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "server/handlers/chunk.hpp"

// Feeds arbitrary bytes to parse_upload_offset as header text and, when it yields a number, works
// that number out again with std::from_chars and compares the two. Rejected text ends the run at
// once.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = marvolin::fuzz::as_text(data, size);
    auto offset = marvolin::server::parse_upload_offset(text);
    if (!offset) {
        return 0;
    }
    std::string_view digits = text.substr(text.find_first_of("0123456789"));
    std::uint64_t expected = 0;
    // A number above 2^64 - 1 sets ec, so accepting one fails the first check.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
    marvolin::fuzz::check(ec == std::errc{} && expected == *offset,
                          "an accepted offset is not its digits' value");
    marvolin::fuzz::check(
        std::string_view(end, digits.data() + digits.size()).find_first_not_of(" \t") ==
            std::string_view::npos,
        "an accepted offset has more than blanks after its digits");
    return 0;
}
