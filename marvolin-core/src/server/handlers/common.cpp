/*
 * Looks up the caller's device folder and upload session inside the with() call of the table
 * concerned, and hands back values of its own instead of pointers into that table. Temporary files
 * are measured through run_file_job on the blocking pool. The live variant builds on the plain one
 * and adds the loss of the session when the measurement fails.
 */
#include "server/handlers/common.hpp"

#include "devices.hpp"
#include "service/core_state.hpp"
#include "service/session_table.hpp"
#include "storage/placement.hpp"
#include "storage/temp_file.hpp"

namespace marvolin::server {

std::optional<std::string> device_folder(CoreState& state, std::string_view fingerprint) {
    return state.devices.with([&](DeviceStore& devices) -> std::optional<std::string> {
        const PairedDevice* device = find_device(devices, fingerprint);
        return device ? std::optional(device->folder_name) : std::nullopt;
    });
}

std::optional<UploadSession> callers_session(CoreState& state, std::string_view upload_id,
                                             std::string_view fingerprint) {
    return state.sessions.with([&](SessionStore& sessions) -> std::optional<UploadSession> {
        const UploadSession* found = find_session(sessions, upload_id);
        // An unknown id and another phone's session give the same empty result, so the caller
        // can't tell them apart.
        if (found == nullptr || found->device_fp != fingerprint) {
            return std::nullopt;
        }
        return clone_upload_session(*found);
    });
}

asio::awaitable<Result<std::uint64_t>> temp_file_length(const ServiceContext& ctx,
                                                        std::string_view upload_id) {
    // The job owns its finished path, so the pool thread never reads the upload_id view.
    auto measure = [path = storage::temp_dir_path(ctx.state->storage.target_dir, upload_id)] {
        return storage::file_length(path);
    };
    co_return co_await run_file_job(*ctx.runtime, std::move(measure));
}

asio::awaitable<std::optional<std::uint64_t>> live_temp_file_length(const ServiceContext& ctx,
                                                                    std::string_view upload_id) {
    auto length = co_await temp_file_length(ctx, upload_id);
    // Every failed measurement ends the session, not only a missing file.
    if (!length) {
        // The state file is written on the blocking pool, never on a connection's thread.
        co_await ctx.runtime->run_blocking([state = ctx.state, id = std::string(upload_id)] {
            service::drop_session(*state, id);
        });
        co_return std::nullopt;
    }
    co_return *length;
}

}  // namespace marvolin::server
