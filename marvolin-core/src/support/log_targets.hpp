// The log targets of the core, one per subsystem; the log's readers filter by them.
#pragma once

#include <string_view>

namespace marvolin::log::target {

inline constexpr std::string_view config = "marvolin_core::config";
inline constexpr std::string_view mdns = "marvolin_core::mdns";
inline constexpr std::string_view runtime = "marvolin_core::runtime";
inline constexpr std::string_view server = "marvolin_core::server";
inline constexpr std::string_view handlers = "marvolin_core::server::handlers";
inline constexpr std::string_view storage = "marvolin_core::storage";

// The embedded DNS-SD responder library's own messages, under the library's name so that a
// filter can hold it to its own level.
inline constexpr std::string_view dns_sd_library = "avahi";

}  // namespace marvolin::log::target
