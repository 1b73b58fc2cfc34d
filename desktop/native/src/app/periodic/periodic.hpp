// The shell's endless service tasks: every 5 s the run-end check, the storage recovery, the
// status re-evaluation and keep-awake; every 30 s the DNS-SD re-announce.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "app/lifecycle/app_state.hpp"
#include "platform/keep_awake.hpp"

namespace marvolin::desktop {

inline constexpr std::chrono::seconds kKeepAwakePeriod{5};
inline constexpr std::chrono::seconds kReannouncePeriod{30};
inline constexpr std::chrono::seconds kKeepAwakeActivity{120};

// Whether a phone was active recently enough to keep the PC awake: the whole seconds since
// LAST_ACTIVITY are below 120.
bool wants_keep_awake(std::optional<MonotonicInstant> last_activity, MonotonicInstant now);

boost::asio::awaitable<void> keep_awake_loop(AppHandle app,
                                             std::shared_ptr<platform::KeepAwake> keep_awake);
boost::asio::awaitable<void> mdns_reannounce_loop(AppHandle app);

// The re-announce loop's job on the blocking pool.
void run_mdns_reannounce(const AppHandle& app);

}  // namespace marvolin::desktop
