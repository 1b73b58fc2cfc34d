// GET "/info": what a paired phone learns about this PC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace marvolin::server {

struct InfoReply {
    std::optional<std::string> stored_at;  // the caller's device folder; none once it is removed
    std::uint32_t v = 0;
    std::uint32_t min_client_protocol = 0;
    std::optional<std::string> app_version;
    std::string server_name;
    std::uint64_t free_space_bytes = 0;
};

// Compact, keys in field order, absent values left out.
std::string info_reply_json(const InfoReply& reply);

}  // namespace marvolin::server
