// POST "/pair": makes the calling phone a paired device when it shows the pending token.
#include <optional>
#include <string>
#include <vector>

#include "pairing.hpp"
#include "server/api_error.hpp"
#include "server/handlers/common.hpp"
#include "server/handlers/handlers.hpp"
#include "service/core_state.hpp"
#include "support/json_reader.hpp"
#include "support/log.hpp"
#include "support/log_targets.hpp"
#include "support/path.hpp"

namespace marvolin::server {

namespace {

// Accepts 1 up to and including kProtocolVersion. Zero means the phone is too old, anything above
// means this server is.
std::optional<ApiError> check_protocol(std::uint32_t v) {
    if (v == 0) {
        return ApiError::client_too_old(v);
    }
    if (v > kProtocolVersion) {
        return ApiError::server_too_old(v);
    }
    return std::nullopt;
}

// Both successful endings of handle_pair use this, so a phone that pairs again gets a reply of the
// same shape as a new one.
Response paired_reply(std::string folder_name, std::string server_name) {
    return Response::json(200,
                          pair_response_json({std::move(folder_name), std::move(server_name)}));
}

// Logs and builds the refusal in one place, since the token is tested twice for an "ask" request
// and once for the others.
ApiError bad_token(std::string_view fingerprint) {
    log::info(log::target::handlers, "pairing rejected: bad token",
              {log::text("fingerprint", fingerprint)});
    return ApiError::bad_token();
}

// Reached from the early check and from record_device, which may find the name taken later. The
// phone gets the holder's folder name so that its user can decide.
ApiError name_taken(std::string_view fingerprint, const std::string& holder_folder) {
    log::info(log::target::handlers, "pairing paused: name taken, phone asks its user",
              {log::text("fingerprint", fingerprint), log::text("device", holder_folder)});
    return ApiError::name_taken(holder_folder);
}

// Gives the holder's own folder name, copied out of the table, and not the name that was asked
// for.
std::optional<std::string> folder_taken_by(CoreState& state, std::string_view device_name) {
    return state.devices.with([&](DeviceStore& store) -> std::optional<std::string> {
        const PairedDevice* holder = find_device_by_folder(store, device_name);
        return holder != nullptr ? std::optional(holder->folder_name) : std::nullopt;
    });
}

// What recording the device gave: the device, a refusal, or the name an "ask" request found
// taken after all.
struct Recorded {
    // record_device sets exactly one of these three, and handle_pair tests the two failures before
    // it dereferences added.
    std::optional<AddedDevice> added;
    std::optional<std::string> name_taken_by;
    std::optional<IoError> save_error;
};

// The repeated name check and the insertion share one with() call, so the name is tested against
// the same table the device is then added to. Requests other than "ask" skip the check and leave a
// taken name to add_paired_device.
Recorded record_device(CoreState& state, std::string_view fingerprint, const PairRequest& req) {
    const auto now = state.clock->system_now();
    return state.devices.with([&](DeviceStore& store) -> Recorded {
        // Another pairing may have taken the folder name since the check of an "ask" request;
        // that phone never agreed to replace it.
        if (req.on_name_conflict == OnNameConflict::ask) {
            if (const PairedDevice* holder = find_device_by_folder(store, req.device_name)) {
                return Recorded{std::nullopt, holder->folder_name, std::nullopt};
            }
        }
        auto added = add_paired_device(store, fingerprint, req.device_name, now);
        if (!added) {
            return Recorded{std::nullopt, std::nullopt, added.error()};
        }
        return Recorded{std::move(*added), std::nullopt, std::nullopt};
    });
}

// Gives the new device the index of the device it replaced, or an orphaned index whose files
// lie in its folder.
Result<void> adopt_index(CoreState& state, std::string_view fingerprint, const AddedDevice& added) {
    const PairedDevice& device = added.device;
    // The two sources exclude each other: if a device was replaced, its index is merged and the
    // search for an orphan is skipped.
    if (added.replaced_fingerprint) {
        const std::string& replaced = *added.replaced_fingerprint;
        auto merged = state.index.with(
            [&](IndexStore& store) { return merge_index(store, replaced, fingerprint); });
        if (!merged) {
            return fail(merged.error());
        }
        log::info(log::target::handlers, "device re-paired, index adopted",
                  {log::text("fingerprint", fingerprint), log::text("replaced", replaced),
                   log::text("device", device.folder_name), log::number("entries", *merged)});
        return {};
    }

    // Collected in a with() call that ends before the index's begins, so the two tables are not
    // accessed one inside the other. The list tells the index which fingerprints still have an
    // owner.
    auto paired =
        state.devices.with([](DeviceStore& store) { return paired_fingerprints(store.devices); });
    const auto folder = state.storage.target_dir / path_from_utf8(device.folder_name);
    auto adopted = state.index.with(
        [&](IndexStore& store) { return adopt_orphan_index(store, folder, fingerprint, paired); });
    if (!adopted) {
        return fail(adopted.error());
    }
    // An empty optional inside a successful result means that there was no orphan to adopt. That
    // is normal for a new phone and not an error.
    if (*adopted) {
        log::info(log::target::handlers, "orphaned index of a removed device adopted",
                  {log::text("fingerprint", fingerprint), log::text("device", device.folder_name),
                   log::number("entries", **adopted)});
    }
    return {};
}

}  // namespace

// Goes from the cheap refusals to the lasting changes: body, protocol number, known device, token,
// device list, index. The order matters, because the token must be settled before anything is
// recorded, and the device must be recorded before an index can be given to it. Only when both are
// done does the status event go out.
asio::awaitable<HandlerResult> handle_pair(const ServiceContext& ctx, Request& request,
                                           const std::string& fingerprint, std::string) {
    CoreState& state = *ctx.state;
    auto body = co_await read_whole_body(request);
    if (!body) {
        // Refused below the API, as plain text.
        co_return std::move(body.error());
    }
    auto req = parse_json_request<PairRequest>(*body);
    if (!req) {
        co_return fail(std::move(req.error()));
    }
    // Stands before the lookup of known devices, so even a paired phone is refused here if its
    // protocol number is out of range.
    if (auto refusal = check_protocol(req->v)) {
        co_return fail(std::move(*refusal));
    }
    const std::string server_name = state.config.server_name;

    // A phone that is paired already gets its folder name again, whatever it sent.
    auto known_folder = device_folder(state, fingerprint);
    if (known_folder) {
        co_return paired_reply(std::move(*known_folder), server_name);
    }

    if (req->on_name_conflict == OnNameConflict::ask) {
        // Only peeks. The token is tested before the folder name, so a phone that can't show it
        // doesn't learn who holds that name.
        const bool pending = state.pairing.with([&](PairingTokens& tokens) {
            return peek_pairing_token(tokens, req->token, state.clock->monotonic_now());
        });
        if (!pending) {
            co_return fail(bad_token(fingerprint));
        }
        // The token stays pending, so the same request with "replace" can still pair.
        if (auto holder = folder_taken_by(state, req->device_name)) {
            co_return fail(name_taken(fingerprint, *holder));
        }
    }

    // All new pairings pass here, including "ask" requests that found the name free. Those are
    // tested again because the token may have run out or been used by another phone since the
    // peek.
    const bool consumed = state.pairing.with([&](PairingTokens& tokens) {
        return check_pairing_token(tokens, req->token, state.clock->monotonic_now());
    });
    if (!consumed) {
        co_return fail(bad_token(fingerprint));
    }

    // Both write their tables, so they run on the blocking pool.
    auto recording =
        co_await ctx.runtime->run_blocking([&] { return record_device(state, fingerprint, *req); });
    // This is the failure of the job itself. Recorded is no Result, so run_file_job doesn't fit,
    // and the error is turned into a device list error by hand. Failures inside the job arrive in
    // save_error.
    if (!recording) {
        co_return fail(device_list_error(IoError::other(recording.error().text())));
    }
    Recorded& recorded = *recording;
    if (recorded.name_taken_by) {
        co_return fail(name_taken(fingerprint, *recorded.name_taken_by));
    }
    if (recorded.save_error) {
        co_return fail(device_list_error(*recorded.save_error));
    }
    // Refers into recording, which lives in this coroutine until it ends, so the reference stays
    // valid across the next wait.
    const AddedDevice& added = *recorded.added;

    auto adopted =
        co_await run_file_job(*ctx.runtime, [&] { return adopt_index(state, fingerprint, added); });
    if (!adopted) {
        co_return fail(index_adoption_error(adopted.error()));
    }

    const PairedDevice& device = added.device;
    log::info(log::target::handlers, "device paired",
              {log::text("fingerprint", fingerprint), log::text("device", device.folder_name)});
    // Sent last, so listeners hear of the device only when it is saved and its index is settled.
    state.status.send_event(ServerEvent{
        ServerEvent::DevicePaired{device.fingerprint, device.display_name, device.folder_name}});
    co_return paired_reply(device.folder_name, server_name);
}

}  // namespace marvolin::server
