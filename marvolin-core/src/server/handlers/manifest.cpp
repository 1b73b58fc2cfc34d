// GET "/manifest": every file stored for the calling phone, one JSON line per file.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "server/api_error.hpp"
#include "server/handlers/common.hpp"
#include "server/handlers/handlers.hpp"
#include "service/core_state.hpp"
#include "support/json_writer.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/unicode.hpp"

namespace marvolin::server {

namespace {

// Only a guess for the first allocation: 10 lines reserve 960 bytes, and longer lines simply make
// the body grow.
constexpr std::size_t kBytesPerLine = 96;

struct ManifestLine {
    std::string name;
    std::uint64_t size = 0;
    std::string hash;
};

std::string line_json(const ManifestLine& line) {
    json::Json object = {{"name", line.name}, {"size", line.size}, {"hash", line.hash}};
    // The strict writer comes first, so valid names go out unchanged. Only when it fails are both
    // texts replaced by their lossy forms and written again, which means that one bad name can't
    // fail the whole manifest.
    if (auto text = json::write(object, json::Style::compact)) {
        return std::move(*text);
    }
    // A name that is not valid UTF-8 is still listed, in its lossy form.
    object["name"] = utf8_lossy(line.name);
    object["hash"] = utf8_lossy(line.hash);
    return json::write_replacing(object, json::Style::compact);
}

// Copies the phone's entries within the index's with() call, so that the JSON can be built later
// without holding on to the store. It may read a file and therefore belongs on the blocking pool.
Result<std::vector<ManifestLine>> manifest_lines(CoreState& state, std::string_view fingerprint) {
    auto lines = state.index.with([&](IndexStore& store) -> Result<std::vector<ManifestLine>> {
        auto entries = index_entries(store, fingerprint);
        if (!entries) {
            return fail(entries.error());
        }
        std::vector<ManifestLine> copy;
        copy.reserve((*entries)->size());
        for (const auto& entry : **entries) {
            copy.push_back({entry.name, entry.size, entry.hash});
        }
        return copy;
    });
    // Reported only after with() has returned, so the report doesn't run inside the access to the
    // same index.
    if (!lines) {
        state.index.report_failed_read(fingerprint, lines.error());
    }
    return lines;
}

// Each line as {"name","size","hash"} followed by a line feed; no lines give an empty body.
std::string manifest_body(std::span<const ManifestLine> lines) {
    std::string body;
    body.reserve(lines.size() * kBytesPerLine);
    for (const auto& line : lines) {
        body += line_json(line);
        body += '\n';
    }
    return body;
}

}  // namespace

asio::awaitable<HandlerResult> handle_manifest(const ServiceContext& ctx, Request&,
                                               const std::string& fingerprint, std::string) {
    CoreState& state = *ctx.state;

    // The index may have to be read from its file first.
    auto lines =
        co_await run_file_job(*ctx.runtime, [&] { return manifest_lines(state, fingerprint); });
    if (!lines) {
        co_return fail(internal_error(lines.error()));
    }

    const auto now = state.clock->system_now();
    // Noting the visit is secondary to the listing. A failed save ends in a debug log line and the
    // phone still gets its manifest with status 200.
    auto touched = co_await run_file_job(*ctx.runtime, [&] {
        return state.devices.with(
            [&](DeviceStore& store) { return touch_last_seen(store, fingerprint, now); });
    });
    if (!touched) {
        log::debug(log::target::handlers, "last_seen not saved",
                   {log::display("error", touched.error().text())});
    }

    Response response{
        200, {{"content-type", "application/x-ndjson; charset=utf-8"}}, manifest_body(*lines)};
    // Equals the number of body lines, because manifest_body writes one line feed per entry; an
    // empty manifest sends 0.
    response.with_header("x-manifest-count", std::to_string(lines->size()));
    co_return response;
}

}  // namespace marvolin::server
