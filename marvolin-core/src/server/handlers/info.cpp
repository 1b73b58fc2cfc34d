/*
 * Answers with the protocol numbers, the server name, the free space and, for a phone still in the
 * device list, the folder its files go to. The disk query runs on the blocking pool and can fail
 * the request. The device lookup can't: without a device, the reply just lacks one key.
 */
#include "server/handlers/info.hpp"

#include "pairing.hpp"
#include "server/api_error.hpp"
#include "server/handlers/common.hpp"
#include "server/handlers/handlers.hpp"
#include "service/core_state.hpp"
#include "storage/fs_ops.hpp"
#include "support/json_writer.hpp"
#include "support/path.hpp"
#include "support/unicode.hpp"
#include "version.hpp"

namespace marvolin::server {

std::string info_reply_json(const InfoReply& reply) {
    json::Json object = json::Json::object();
    if (reply.stored_at) {
        // Names and paths may hold bytes that are not valid UTF-8, so each text is made lossy
        // before it enters the JSON object.
        object["stored_at"] = utf8_lossy(*reply.stored_at);
    }
    object["v"] = reply.v;
    object["min_client_protocol"] = reply.min_client_protocol;
    if (reply.app_version) {
        object["app_version"] = utf8_lossy(*reply.app_version);
    }
    object["server_name"] = utf8_lossy(reply.server_name);
    object["free_space_bytes"] = reply.free_space_bytes;
    return json::write_replacing(object, json::Style::compact);
}

asio::awaitable<HandlerResult> handle_info(const ServiceContext& ctx, Request&,
                                           const std::string& fingerprint, std::string) {
    CoreState& state = *ctx.state;

    // First, so that a failing query is answered without looking at the device list.
    auto free_space = co_await run_file_job(*ctx.runtime, [dir = state.storage.target_dir] {
        return storage::free_space_of_target(dir);
    });
    if (!free_space) {
        co_return fail(internal_error(free_space.error()));
    }

    // Looked up after the wait for the disk, so a device removed in the meantime is already
    // missing here.
    auto folder_name = device_folder(state, fingerprint);

    InfoReply reply{
        .stored_at = std::nullopt,
        .v = kProtocolVersion,
        .min_client_protocol = kMinClientProtocol,
        .app_version = std::string(kAppVersion),
        .server_name = state.config.server_name,
        .free_space_bytes = *free_space,
    };
    if (folder_name) {
        // folder_name is stored relative to the target folder; the phone gets the joined path.
        reply.stored_at = path_text_lossy(state.config.target_dir / path_from_utf8(*folder_name));
    }
    co_return Response::json(200, info_reply_json(reply));
}

}  // namespace marvolin::server
