// The Store update of a packaged copy: a thread of its own that asks the store for package
// updates 180 s after start and then every 6 h, and installs them silently where allowed,
// after registering the restart that brings the program back.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "app/lifecycle/app_state.hpp"
#include "platform/blocking_sleeper.hpp"
#include "platform/store.hpp"

namespace marvolin::desktop {

inline constexpr std::string_view kRestartCommandLine = "--autostart";
inline constexpr std::chrono::seconds kFirstStoreCheck{180};
inline constexpr std::chrono::seconds kStorePostponement{600};
inline constexpr std::chrono::seconds kStoreInterval{21'600};

struct StoreNoUpdate {
    friend bool operator==(const StoreNoUpdate&, const StoreNoUpdate&) = default;
};
struct StoreNotSilent {
    friend bool operator==(const StoreNotSilent&, const StoreNotSilent&) = default;
};
struct StoreInstalled {
    std::string state;  // "StorePackageUpdateState(3)"
    friend bool operator==(const StoreInstalled&, const StoreInstalled&) = default;
};
using StoreUpdateOutcome = std::variant<StoreNoUpdate, StoreNotSilent, StoreInstalled>;

// NoUpdate, NotSilent, Installed("StorePackageUpdateState(3)").
std::string log_form(const StoreUpdateOutcome& outcome);

struct StoreServices {
    std::shared_ptr<platform::Store> store;
    std::shared_ptr<platform::RestartRegistration> restart;
};

// One attempt; blocks while the store works.
Result<StoreUpdateOutcome, platform::SystemCallError> store_update_install(
    const StoreServices& services);

// The body of the thread of its own that a packaged start outside test mode runs (never
// joined); loops for the life of the process.
void store_update_thread(AppHandle app, StoreServices services);
// The same schedule over seams; it ends when RUNNING answers false after an attempt.
void store_update_schedule(
    platform::BlockingSleeper& sleeper, const std::function<bool()>& transfer_active,
    const std::function<Result<StoreUpdateOutcome, platform::SystemCallError>()>& attempt,
    const std::function<bool()>& running = [] { return true; });

}  // namespace marvolin::desktop
