// The readers of a phone's index on the disk: the index file, whose usual shape a hand-written
// scanner reads entry by entry, and the journal, line by line. The first byte picks the reader,
// the rest is the file's text.
//
// The scanner must agree with the strict reader on every text: it may only spare the work,
// never accept, refuse or read differently. What either reader accepts is written and read back
// as the same entries. A journal gives one entry or one skipped line per line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "index.hpp"
#include "support/json_reader.hpp"
#include "support/json_writer.hpp"

namespace {

using namespace marvolin;
using fuzz::check;

std::string entry_line(const IndexEntry& entry) {
    json::Json value;
    check(json::Encode<IndexEntry>::into(entry, value).has_value(),
          "an accepted entry cannot be encoded");
    auto text = json::write(value, json::Style::compact);
    check(text.has_value(), "an accepted entry cannot be written");
    return *text;
}

void index_file(std::string_view text) {
    auto read = read_index_text(text);
    auto strict = json::read<DeviceIndex>(text);
    check(read.has_value() == strict.has_value(), "the scanner and the strict reader disagree");
    if (!read) {
        check(read.error() == strict.error(), "a refused index file reports another fault");
        return;
    }
    const std::vector<IndexEntry> entries = read->entries();
    check(entries == strict->entries, "the scanner reads other entries than the strict reader");

    // Written as the service writes it, it comes back through the scanner unchanged.
    std::string written = "{\"entries\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        written += (i > 0 ? "," : "") + entry_line(entries[i]);
    }
    written += "]}";
    auto again = read_index_text(written);
    check(again && again->entries() == entries, "a written index reads back different");
}

void journal(std::string_view text) {
    const auto lines = read_journal_text(text, "K", "K.journal");
    std::size_t count = 0;
    for (char c : text) {
        count += c == '\n' ? 1 : 0;
    }
    if (!text.empty() && text.back() != '\n') {
        ++count;  // the torn last line
    }
    check(lines.entries.size() + lines.skipped.size() == count,
          "a journal line is neither read nor skipped");
    std::size_t previous = 0;
    for (const auto& skipped : lines.skipped) {
        check(skipped.line > previous && skipped.line <= count, "a skipped line is misnumbered");
        check(!skipped.error.empty(), "a skipped line gives no reason");
        previous = skipped.line;
    }

    std::string written;
    for (const auto& entry : lines.entries) {
        written += entry_line(entry) + "\n";
    }
    const auto again = read_journal_text(written, "K", "K.journal");
    check(again.skipped.empty() && again.entries == lines.entries,
          "a written journal reads back different");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    std::string_view text = fuzz::as_text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        index_file(text);
    } else {
        journal(text);
    }
    return 0;
}
