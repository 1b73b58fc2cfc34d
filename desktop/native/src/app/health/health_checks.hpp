// Conditions on the PC that keep backups from working well, for the settings page: a second
// installation, the start at sign-in switched off, and another firewall product. The checks
// change nothing, log nothing and never fail.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/environment.hpp"
#include "platform/executable_path.hpp"
#include "platform/process_runner.hpp"
#include "platform/registry_reader.hpp"
#include "platform/startup_tasks.hpp"

namespace marvolin::desktop {

inline constexpr std::string_view kStorePackagePrefix = "Tessaborvine.Marvolin_";
inline constexpr std::string_view kInstallFolder = "Marvolin";
inline constexpr std::string_view kInstalledExe = "marvolin-desktop.exe";
inline constexpr std::string_view kStartupTaskId = "MarvolinAutostart";
inline constexpr std::string_view kStartupApprovedRunKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr std::string_view kStartupApprovedValue = "Marvolin";
inline constexpr std::size_t kStartupApprovedLimit = 16;
inline constexpr std::string_view kFirewallProductQuery =
    "Get-CimInstance -Namespace root/SecurityCenter2 -ClassName FirewallProduct -ErrorAction "
    "SilentlyContinue | Select-Object -ExpandProperty displayName";

struct HealthCheckResult {
    std::vector<std::string> firewall_products;
    bool packaged = false;
    bool store_data_present = false;
    bool per_user_exe_present = false;
    bool per_machine_exe_present = false;
    bool runs_from_per_machine = false;
    bool runs_from_per_user = false;
    bool autostart_off = false;
};

struct HealthFinding {
    std::string kind;
    std::string help;
    std::optional<std::string> name;

    friend bool operator==(const HealthFinding&, const HealthFinding&) = default;
};

// What the checks read of the system.
struct HealthProbes {
    std::shared_ptr<const platform::Environment> environment;
    std::shared_ptr<const platform::ExecutablePath> executable;
    std::shared_ptr<const platform::RegistryReader> registry;
    std::shared_ptr<const platform::StartupTasks> startup_tasks;
    std::shared_ptr<const platform::ProcessRunner> processes;
};

// Blocking: it waits for the firewall-product query with no time limit.
HealthCheckResult run_health_checks(const HealthProbes& probes, bool packaged);
std::vector<HealthFinding> health_findings(const HealthCheckResult& result);
// Whether one trimmed output line names a firewall product other than the system's own.
bool is_third_party_firewall(std::string_view line);

// The products other than the system's own among the query's output lines, in order; none
// when the query could not run or failed.
std::vector<std::string> firewall_products(const platform::ProcessRunner& processes);
// Whether the StartupApproved value says the start at sign-in is switched off.
bool startup_approved_off(const std::optional<platform::RegistryValue>& value);

// [{"kind":…,"help":…,"name":…}, …] in list order, "name" only where present.
nlohmann::ordered_json health_findings_json(std::span<const HealthFinding> findings);

}  // namespace marvolin::desktop
