/*
 * Checks the health checks and the findings drawn from them: a second installation, autostart
 * turned off and a third-party firewall. A check first gathers plain facts from the folders, the
 * registry or startup task and a powershell query, and health_findings then turns them into an
 * ordered list. Environment, registry and tasks are fakes and the folders are temporary. Processes
 * are really started, so a script named powershell is put in front on PATH, and it has to outlive
 * the check.
 */
#include "app/health/health_checks.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/fake/fake_health.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/linux/spawned_processes.hpp"
#include "support/json_writer.hpp"
#include "testing/temp_dir.hpp"

namespace marvolin::desktop {
namespace {

namespace fs = std::filesystem;
using platform::RegistryValue;

// Expected findings without a product name, so their JSON has no name entry either.
HealthFinding duplicate{"duplicate_install", "duplicate-install", std::nullopt};
HealthFinding autostart{"autostart_off", "pcnf-start-app", std::nullopt};

// PATH holding only a folder with an executable "powershell" script, for the test's life.
class FakePowershell {
public:
    // The old PATH is saved before it is replaced. The system folders stay behind the script's
    // folder, so a body can still use tools such as dirname.
    explicit FakePowershell(const std::string& body) {
        const auto script = dir_ / "powershell";
        testing::write_file(script, "#!/bin/sh\n" + body + "\n");
        fs::permissions(script, fs::perms::owner_all);
        if (const char* path = std::getenv("PATH")) {
            saved_ = path;
        }
        ::setenv("PATH", (dir_.path().string() + ":/usr/bin:/bin").c_str(), 1);
    }
    // Puts back the PATH found at construction. Two of these can be alive at once, as they are
    // destroyed in reverse order.
    ~FakePowershell() { ::setenv("PATH", saved_.c_str(), 1); }

    // Works only after a body that writes the args file beside the script has run.
    std::string arguments() const { return testing::read_file(dir_ / "args"); }
    const fs::path& dir() const { return dir_.path(); }

private:
    testing::TempDir dir_;
    std::string saved_;
};

// An installation layout under a temporary root. The process runner is the real one, so a check
// without a live FakePowershell would start whatever powershell the PATH offers.
struct Health : ::testing::Test {
    testing::TempDir root;
    std::shared_ptr<platform::fake::FakeEnvironment> env =
        std::make_shared<platform::fake::FakeEnvironment>();
    std::shared_ptr<platform::fake::FakeRegistryReader> registry =
        std::make_shared<platform::fake::FakeRegistryReader>();
    std::shared_ptr<platform::fake::FakeStartupTasks> tasks =
        std::make_shared<platform::fake::FakeStartupTasks>();
    std::shared_ptr<const platform::ProcessRunner> processes =
        std::make_shared<platform::linux_os::SpawnProcessRunner>();

    fs::path local() const { return root / "Local"; }
    fs::path machine() const { return root / "Program Files"; }

    // Sets both variables on each call, so a test that needs them unset has to build its probes
    // itself. The path in exe does not need to exist.
    HealthCheckResult check(const fs::path& exe, bool packaged = false) {
        env->set("LOCALAPPDATA", local().string());
        env->set("ProgramFiles", machine().string());
        HealthProbes probes{env, std::make_shared<platform::fake::FakeExecutablePath>(exe),
                            registry, tasks, processes};
        return run_health_checks(probes, packaged);
    }
    void install(const fs::path& base) {
        testing::write_file(base / "Marvolin" / "marvolin-desktop.exe", "exe");
    }
    fs::path per_user_exe() const { return local() / "Marvolin" / "marvolin-desktop.exe"; }
};

TEST_F(Health, DuplicateInstallationsAsTheChecksSeeThem) {
    // Exit code 1 gives no firewall products, so the findings here are about installations alone.
    FakePowershell none("exit 1");
    install(local());
    fs::create_directories(local() / "Packages" / "Tessaborvine.Marvolin_8wekyb3d8bbwe");
    EXPECT_THAT(health_findings(check(per_user_exe())), ::testing::ElementsAre(duplicate));

    // The Store data folder does not count for a package; another installation does.
    EXPECT_THAT(health_findings(check("/WindowsApps/Marvolin/m.exe", true)),
                ::testing::ElementsAre(duplicate));
    fs::remove_all(local() / "Marvolin");
    EXPECT_TRUE(health_findings(check("/WindowsApps/Marvolin/m.exe", true)).empty());

    // Run from elsewhere (a development folder) with both others present: nothing.
    install(local());
    install(machine());
    auto dev = check(root / "dev" / "marvolin-desktop.exe");
    // All three are seen, but the running program is in none of them, so there is no finding.
    EXPECT_TRUE(dev.per_user_exe_present && dev.per_machine_exe_present && dev.store_data_present);
    EXPECT_TRUE(health_findings(dev).empty());

    // Per user with the per-machine one present, no Store data.
    fs::remove_all(local() / "Packages");
    auto per_user = check(per_user_exe());
    EXPECT_TRUE(per_user.runs_from_per_user);
    EXPECT_FALSE(per_user.runs_from_per_machine);
    EXPECT_THAT(health_findings(per_user), ::testing::ElementsAre(duplicate));

    // A folder named Marvolin2 is not the installation folder.
    EXPECT_FALSE(check(machine() / "Marvolin2" / "marvolin-desktop.exe").runs_from_per_machine);
}

TEST_F(Health, PackagesEntryNamesAndUnsetVariables) {
    FakePowershell none("exit 1");
    // The folder name must begin with the package name and its underscore, in this exact case;
    // nothing has to follow the underscore.
    struct Case {
        const char* entry;
        bool present;
    } cases[] = {{"Tessaborvine.Marvolin_", true},
                 {"Tessaborvine.Marvolin_abc", true},
                 {"tessaborvine.marvolin_abc", false},
                 {"Tessaborvine.Marvolin", false},
                 {"Tessaborvine.MarvolinX_abc", false}};
    for (const auto& c : cases) {
        // A matching folder from an earlier case would otherwise keep the result true.
        fs::remove_all(local() / "Packages");
        fs::create_directories(local() / "Packages" / c.entry);
        EXPECT_EQ(check("/x").store_data_present, c.present) << c.entry;
    }
    env->unset("LOCALAPPDATA");
    env->unset("ProgramFiles");
    install(local());
    // Built by hand because check() would set the variables again. The installation is on disk,
    // but without the variables there is no folder to look in.
    HealthProbes probes{env, std::make_shared<platform::fake::FakeExecutablePath>(per_user_exe()),
                        registry, tasks, processes};
    auto r = run_health_checks(probes, false);
    EXPECT_FALSE(r.store_data_present || r.per_user_exe_present || r.runs_from_per_user);
}

TEST(StartupApproved, FirstByteBitZeroOfABinaryValueUpToSixteenBytes) {
    auto value = [](std::string data, std::uint32_t type = platform::kRegBinary) {
        return std::optional<RegistryValue>(RegistryValue{type, std::move(data)});
    };
    // Bit 0 of the first byte decides: 3 is binary 11 and means off, 2 is binary 10 and does not.
    // The length is given because a plain literal would end at its first zero byte.
    EXPECT_TRUE(startup_approved_off(value(std::string("\x03\0\0\0", 4))));
    EXPECT_FALSE(startup_approved_off(value(std::string("\x02\0\0\0", 4))));
    EXPECT_FALSE(startup_approved_off(std::nullopt));
    EXPECT_TRUE(startup_approved_off(value(std::string(16, '\x03'))));
    // One byte over the limit of 16, so the value is ignored although its first bit is set.
    EXPECT_FALSE(startup_approved_off(value(std::string(17, '\x03'))));
    EXPECT_FALSE(startup_approved_off(value("")));
    // The bit is set, but the value type is not binary.
    EXPECT_FALSE(startup_approved_off(value("\x03", platform::kRegDword)));
}

TEST_F(Health, AutostartOffFromTheValueOrThePackagesTask) {
    FakePowershell none("exit 1");
    EXPECT_FALSE(check("/x").autostart_off);
    registry->set(
        std::string(kStartupApprovedRunKey), "Marvolin",
        RegistryValue{platform::kRegBinary, std::string("\x03\0\0\0\0\0\0\0\0\0\0\0", 12)});
    EXPECT_TRUE(check("/x").autostart_off);
    EXPECT_THAT(health_findings(check("/x")), ::testing::ElementsAre(autostart));
    // A package reads its task, not the value.
    EXPECT_FALSE(check("/x", true).autostart_off);
    // States 0, 1 and 3 count as off. The others, including 9 which lies beyond the rest, do not.
    struct Case {
        std::int32_t state;
        bool off;
    } cases[] = {{0, true}, {1, true}, {2, false}, {3, true}, {4, false}, {9, false}};
    for (const auto& c : cases) {
        tasks->set("MarvolinAutostart", c.state);
        EXPECT_EQ(check("/x", true).autostart_off, c.off) << c.state;
    }
}

TEST_F(Health, FirewallProductsFromThePowershellQuery) {
    // Lines are trimmed, so "  Shield Pro" with a blank, tab and carriage return behind it becomes
    // "Shield Pro". Blank lines and names containing "windows" in any case are dropped. A nonzero
    // exit code discards the whole output, and the error stream is not read.
    struct Case {
        std::string script;
        std::vector<std::string> products;
    } cases[] = {
        {"printf 'Windows Defender Firewall\\r\\n  Shield Pro \\t\\r\\n'", {"Shield Pro"}},
        {"printf '\\n   \\n\\r\\n'", {}},
        {"printf 'WINDOWS Firewall\\nmy windows wall\\n'", {}},
        {"printf 'First Wall\\nSecond Wall'", {"First Wall", "Second Wall"}},
        {"echo Other; exit 1", {}},
        {"echo Other >&2; printf 'Real One\\n'", {"Real One"}},
    };
    for (const auto& c : cases) {
        FakePowershell ps(c.script);
        EXPECT_EQ(firewall_products(*processes), c.products) << c.script;
    }
    // Writes each argument with a bar after it to the args file beside the script, so the split
    // into arguments can be compared and not just the text.
    FakePowershell recorder(
        R"(for a in "$@"; do printf '%s|' "$a"; done > "$(dirname "$0")/args")");
    firewall_products(*processes);
    EXPECT_EQ(recorder.arguments(),
              "-NoProfile|-NonInteractive|-Command|" + std::string(kFirewallProductQuery) + "|");
    // The comparison above uses the constant itself and would follow any edit of the query; the
    // length makes such an edit show up here.
    EXPECT_EQ(kFirewallProductQuery.size(), 148u);

    // No powershell on the search path.
    FakePowershell absent("exit 0");
    fs::remove(absent.dir() / "powershell");
    EXPECT_TRUE(firewall_products(*processes).empty());
}

TEST(IsThirdPartyFirewall, EmptyAndWindowsInAnyCaseAreNot) {
    EXPECT_FALSE(is_third_party_firewall(""));
    EXPECT_FALSE(is_third_party_firewall("Windows Defender"));
    EXPECT_FALSE(is_third_party_firewall("wINDOWS"));
    EXPECT_TRUE(is_third_party_firewall("Shield"));
    // The first letter is a W with two dots, so the text does not contain "windows".
    EXPECT_TRUE(is_third_party_firewall("Ẅindows"));
}

TEST_F(Health, AllThreeFindingsInOrderAndTheirJson) {
    // Two products are left after the Windows one is dropped, and the finding names the first of
    // them.
    FakePowershell ps("printf 'Windows Firewall\\nShield Pro\\nOther\\n'");
    // The per-machine copy is the second installation; the per-user path is only claimed as the
    // running one and is not on disk.
    install(machine());
    // A single byte is enough, as bit 0 of 0x01 is set.
    registry->set(std::string(kStartupApprovedRunKey), "Marvolin",
                  RegistryValue{platform::kRegBinary, "\x01"});
    auto findings = health_findings(check(per_user_exe()));
    ASSERT_EQ(findings.size(), 3u);
    auto text = json::write(health_findings_json(findings), json::Style::compact);
    EXPECT_EQ(
        *text,
        R"([{"kind":"duplicate_install","help":"duplicate-install"},)"
        R"({"kind":"autostart_off","help":"pcnf-start-app"},)"
        R"({"kind":"third_party_firewall","help":"pcnf-other-blockers","name":"Shield Pro"}])");
    // No findings give an empty array, not null.
    EXPECT_EQ(*json::write(health_findings_json({}), json::Style::compact), "[]");
}

}  // namespace
}  // namespace marvolin::desktop
