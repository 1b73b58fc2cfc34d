#include "host/window_host_factory.hpp"

namespace marvolin::desktop::host {

PageServer embedded_page_server(std::shared_ptr<const AssetProvider> assets,
                                std::string configured_policy) {
    return [assets = std::move(assets),
            policy = std::move(configured_policy)](std::string_view request) {
        return serve_asset(*assets, policy, request, os_random_nonce);
    };
}

}  // namespace marvolin::desktop::host
