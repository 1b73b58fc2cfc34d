/*
 * Collects facts about installed copies, the start at sign-in and firewall products, then derives
 * findings and their JSON from them. run_health_checks does all the reading of the system, while
 * health_findings decides from the HealthCheckResult alone and so can be run on a result built by
 * hand. A probe that fails leaves its fact false or empty, so a failed read adds no finding of its
 * own.
 */
#include "app/health/health_checks.hpp"

#include <array>
#include <filesystem>
#include <system_error>

#include "support/path.hpp"
#include "support/unicode.hpp"

namespace marvolin::desktop {

namespace {

namespace fs = std::filesystem;

// Whether an entry of the Packages folder carries the Store package's identity name.
bool store_data_in(const fs::path& packages) {
    // The error_code overloads keep a missing or unreadable folder from throwing; both give false,
    // as does a listing that breaks off midway.
    std::error_code ec;
    fs::directory_iterator it(packages, ec);
    if (ec) {
        return false;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            return false;
        }
        const std::string name = path_text_lossy(it->path().filename());
        if (name.size() >= kStorePackagePrefix.size() && name.starts_with(kStorePackagePrefix)) {
            return true;
        }
    }
    return false;
}

// Present, links followed, and not a folder.
bool is_file(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    return !ec && fs::exists(status) && !fs::is_directory(status);
}

// An unset base variable counts as not installed.
bool installed_exe(const std::optional<std::string>& base) {
    return base && is_file(fs::path(*base) / kInstallFolder / kInstalledExe);
}

// An unknown program path or an unset base variable counts as not running from there.
bool runs_from(const std::optional<fs::path>& exe, const std::optional<std::string>& base) {
    return exe && base && path_below(*exe, fs::path(*base) / kInstallFolder).has_value();
}

// A state that could not be read counts as not off.
bool task_off(const platform::StartupTasks& tasks) {
    auto state = tasks.state(kStartupTaskId);
    return state && (*state == platform::kTaskDisabled || *state == platform::kTaskDisabledByUser ||
                     *state == platform::kTaskDisabledByPolicy);
}

HealthFinding finding(std::string_view kind, std::string_view help,
                      std::optional<std::string> name = std::nullopt) {
    return HealthFinding{std::string(kind), std::string(help), std::move(name)};
}

// A copy counts as a duplicate only beside the one now running, so each branch leaves out the
// running copy's own trace: a packaged run ignores the Store data, a per-machine run ignores the
// per-machine program. A run from any other folder reports nothing, whatever is installed.
bool duplicate_install(const HealthCheckResult& r) {
    if (r.packaged) {
        return r.per_user_exe_present || r.per_machine_exe_present;
    }
    if (r.runs_from_per_machine) {
        return r.store_data_present || r.per_user_exe_present;
    }
    if (r.runs_from_per_user) {
        return r.store_data_present || r.per_machine_exe_present;
    }
    return false;
}

}  // namespace

// The match ignores letter case, so "Windows Firewall" and "WINDOWS firewall" both count as the
// system's own.
bool is_third_party_firewall(std::string_view line) {
    return !line.empty() && to_lower_full(line).find("windows") == std::string::npos;
}

// The lowest bit of the first byte decides: 0x03 has it set and means off, 0x02 does not. A value
// that is absent, empty, not binary or longer than 16 bytes counts as not off.
bool startup_approved_off(const std::optional<platform::RegistryValue>& value) {
    return value && value->type == platform::kRegBinary && !value->data.empty() &&
           value->data.size() <= kStartupApprovedLimit && (value->data[0] & 0x01) != 0;
}

std::vector<std::string> firewall_products(const platform::ProcessRunner& processes) {
    const std::array<std::string, 4> args{"-NoProfile", "-NonInteractive", "-Command",
                                          std::string(kFirewallProductQuery)};
    auto run = processes.run("powershell", args);
    std::vector<std::string> products;
    if (!run || run->exit_code != 0) {
        return products;
    }
    const std::string text = utf8_lossy(run->out);
    std::string_view rest = text;
    while (!rest.empty()) {
        // Without a newline, end is npos: substr then takes all that remains and rest becomes
        // empty, so a last line without a line end is still read.
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        line = trim_white_space(line);
        if (is_third_party_firewall(line)) {
            products.emplace_back(line);
        }
    }
    return products;
}

HealthCheckResult run_health_checks(const HealthProbes& probes, bool packaged) {
    const auto local = probes.environment->get("LOCALAPPDATA");
    const auto machine = probes.environment->get("ProgramFiles");
    // Stays empty when the path cannot be read, which makes both runs_from facts false.
    std::optional<fs::path> exe;
    if (auto path = probes.executable->executable_path()) {
        exe = std::move(*path);
    }
    HealthCheckResult r;
    r.packaged = packaged;
    r.store_data_present = local && store_data_in(fs::path(*local) / "Packages");
    r.per_user_exe_present = installed_exe(local);
    r.per_machine_exe_present = installed_exe(machine);
    r.runs_from_per_machine = runs_from(exe, machine);
    r.runs_from_per_user = runs_from(exe, local);
    // A packaged program is started at sign-in by its startup task, any other through the Run key,
    // so only the matching source is asked.
    r.autostart_off = packaged ? task_off(*probes.startup_tasks)
                               : startup_approved_off(probes.registry->current_user_value(
                                     kStartupApprovedRunKey, kStartupApprovedValue));
    r.firewall_products = firewall_products(*probes.processes);
    return r;
}

std::vector<HealthFinding> health_findings(const HealthCheckResult& result) {
    std::vector<HealthFinding> out;
    if (duplicate_install(result)) {
        out.push_back(finding("duplicate_install", "duplicate-install"));
    }
    if (result.autostart_off) {
        out.push_back(finding("autostart_off", "pcnf-start-app"));
    }
    // Several products still make one finding, which names the first: with two in the list, the
    // second is not shown.
    if (!result.firewall_products.empty()) {
        out.push_back(finding("third_party_firewall", "pcnf-other-blockers",
                              result.firewall_products.front()));
    }
    return out;
}

nlohmann::ordered_json health_findings_json(std::span<const HealthFinding> findings) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    auto array = nlohmann::ordered_json::array();
    for (const auto& f : findings) {
        nlohmann::ordered_json o;
        o["kind"] = f.kind;
        o["help"] = f.help;
        if (f.name) {
            o["name"] = *f.name;
        }
        array.push_back(std::move(o));
    }
    return array;
}

}  // namespace marvolin::desktop
