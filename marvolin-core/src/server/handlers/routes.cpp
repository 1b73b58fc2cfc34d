/*
 * Binds each method and path to its handler in one immutable, shared router. POST "/pair" alone
 * carries false, as its handler also serves phones that are not in the device list yet.
 */
#include "server/handlers/handlers.hpp"
#include "server/router.hpp"

namespace marvolin::server {

std::shared_ptr<const Router> build_router(ServiceContext context) {
    std::vector<Route> routes = {
        {"GET", "/info", true, handle_info},
        {"GET", "/manifest", true, handle_manifest},
        {"POST", "/uploads", true, handle_upload_create},
        {"GET", "/uploads/{upload_id}", true, handle_upload_status},
        {"PATCH", "/uploads/{upload_id}", true, handle_upload_chunk},
        {"POST", "/pair", false, handle_pair},
    };
    return std::make_shared<const Router>(std::move(context), std::move(routes));
}

}  // namespace marvolin::server
