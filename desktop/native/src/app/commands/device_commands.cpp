/*
 * Answers the page's commands about phones by working on the running service, reached through the
 * App's Backend lock; the Backend is empty when no service runs. Bodies take what they need inside
 * the lock, with the device store's lock nested within it, and turn it into reply JSON or a
 * rejection text. Pairing and removal need a running service, while the device list is simply
 * empty without one. The missing-files command is a coroutine, which first gets hold of the
 * running core and then awaits the job.
 */
#include "app/commands/device_commands.hpp"

#include <optional>
#include <vector>

#include "app/status/status_presentation.hpp"
#include "devices.hpp"
#include "log_targets.hpp"
#include "pairing.hpp"
#include "service/pairing_offer.hpp"
#include "support/log.hpp"

namespace marvolin::desktop {

namespace asio = boost::asio;

namespace {

// {"svg","pair_url","payload_json","server_name","port","hints","fingerprint"}
json::Json pairing_info_json(const PairingPayload& payload, std::string svg, std::uint16_t port) {
    json::Json out = json::Json::object();
    out["svg"] = std::move(svg);
    out["pair_url"] = pairing_link(payload);
    out["payload_json"] = pairing_payload_json(payload);
    out["server_name"] = payload.name;
    out["port"] = port;
    out["hints"] = payload.hints;
    out["fingerprint"] = payload.fp;
    return out;
}

// {"missing","forgotten","unreachable"}
json::Json missing_report_json(const service::MissingReport& report) {
    json::Json out = json::Json::object();
    out["missing"] = report.missing;
    out["forgotten"] = report.forgotten;
    out["unreachable"] = report.unreachable;
    return out;
}

}  // namespace

CommandReply pairing_start(App& app) {
    log::info(log_target::shell, "pairing_start invoked");
    // The Backend lock is held throughout, so the offer belongs to the service that runs now.
    return app.backend.with([](std::optional<Backend>& b) -> CommandReply {
        if (!b) {
            return reject_key("error.not_running");
        }
        // The port is read once from the server that is running and used for both the offer and
        // the reply, so the two agree.
        const std::uint16_t port = b->server.port();
        PairingPayload payload = service::start_pairing(*b->core, port);
        auto svg = pairing_qr_svg(payload);
        if (!svg) {
            return reject(std::move(svg.error().message));
        }
        return pairing_info_json(payload, std::move(*svg), port);
    });
}

CommandReply pairing_stop(App& app) {
    if (auto stopped = stop_pairing(app); !stopped) {
        return reject(std::move(stopped.error()));
    }
    return null_reply();
}

json::Json list_devices(App& app) {
    // The list is copied out under both locks and turned into JSON after they are released, so
    // serialising holds up nobody. Both returns must be the same vector type, as the lambda's
    // return type is deduced from them.
    auto devices = app.backend.with([](std::optional<Backend>& b) {
        if (!b) {
            return std::vector<PairedDevice>();
        }
        return b->core->devices.with([](DeviceStore& store) { return store.devices; });
    });
    json::Json out = json::Json::array();
    for (const auto& device : devices) {
        // A device record always serialises; the stored form is the reply's form.
        out.push_back(json::to_json(device).value_or(json::Json::object()));
    }
    return out;
}

CommandReply remove_device(App& app, std::string_view fingerprint) {
    // Two layers of result: an empty optional means no service ran, a failed Result means the
    // removal went wrong, and otherwise the bool inside is the reply. A false is thus a normal
    // reply and not a rejection.
    auto removed = app.backend.with([&](std::optional<Backend>& b) -> std::optional<Result<bool>> {
        if (!b) {
            return std::nullopt;
        }
        return b->core->devices.with(
            [&](DeviceStore& store) { return remove_paired_device(store, fingerprint); });
    });
    if (!removed) {
        return reject_key("error.not_running");
    }
    // After both locks: the tray and the pages follow the change, also after a failed write.
    handle_core_status_in_background(app);
    if (!*removed) {
        return reject(removed->error().text());
    }
    return json::Json(**removed);
}

// The handle is taken by value so that the coroutine's frame holds it while the job is awaited; a
// reference could dangle across that suspension. Without a running service the job is never
// started.
asio::awaitable<CommandReply> missing_files(AppHandle app, bool forget) {
    auto core = with_running_backend(*app);
    if (!core) {
        co_return reject(std::move(core.error()));
    }
    auto report = co_await missing_files_job(app, std::move(*core), forget);
    if (!report) {
        co_return reject(std::move(report.error()));
    }
    co_return missing_report_json(*report);
}

}  // namespace marvolin::desktop
