/*
 * Checks how the rules of one executable are found, weighed into a state and replaced by a single
 * allow rule, all on an in-memory firewall. Reading goes from the policy to its profiles, and on
 * to the rules only if an active profile filters. Adding removes the rules of the executable first
 * and puts the new one in last. The fake can fail a named call or a single field of a rule, which
 * shows the failures that end an operation and those that are passed over. Log lines are captured
 * and compared as well.
 */
#include "app/firewall/firewall_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log_targets.hpp"
#include "platform/fake/fake_firewall.hpp"
#include "platform/fake/fake_platform.hpp"
#include "testing/log_capture.hpp"

namespace marvolin::desktop {
namespace {

using namespace platform;
using fake::FakeRuleFields;
using ::testing::ElementsAre;

constexpr const char* kExe = "/Programs/Marvolin/marvolin-desktop.exe";
constexpr std::uint16_t kPort = 8737;

// Makes a rule from the fields the tests vary. The direction is not among them and keeps the
// fake's default, which the tests rely on being inbound.
FakeRuleFields rule(std::string name, std::int32_t action, std::int32_t protocol,
                    std::int32_t profiles, bool enabled = true, std::string application = kExe) {
    FakeRuleFields f;
    f.name = std::move(name);
    f.action = action;
    f.protocol = protocol;
    f.profiles = profiles;
    f.enabled = enabled;
    f.application = std::move(application);
    return f;
}

// The line as the log file holds it, after its time stamp.
std::string without_time(const log::Record& r) {
    auto line = log::format_line(r);
    // The time stamp ends in Z, so adding 2 skips the Z and the blank after it. Levels are padded
    // to five characters, so an INFO line still begins with a blank.
    return line.substr(line.find('Z') + 2);
}

// Starts with no rules, no variables and an executable at kExe. Tests that need a fresh firewall
// for each round make their own and reuse the other two.
struct RulesOfExe : ::testing::Test {
    std::shared_ptr<fake::FakeFirewall> firewall = std::make_shared<fake::FakeFirewall>();
    std::shared_ptr<fake::FakeVariableLookup> variables =
        std::make_shared<fake::FakeVariableLookup>();
    std::shared_ptr<fake::FakeExecutablePath> exe =
        std::make_shared<fake::FakeExecutablePath>(kExe);

    // Shares the fixture's objects, so a rule added after one call is seen by the next.
    FirewallAccess access() const { return FirewallAccess{firewall, exe, variables, kPort}; }
};

TEST(WindowsErrorText, MessageAndCodeOrCodeAlone) {
    // The line break at the end of the message is dropped before the code is added. Codes have
    // eight upper-case hex digits, so 0x1 is written as 0x00000001.
    EXPECT_EQ(windows_error_text({0x80070005, "Access is denied.\r\n"}),
              "Access is denied. (0x80070005)");
    EXPECT_EQ(windows_error_text({0x8000FFFF, ""}), "0x8000FFFF");
    EXPECT_EQ(windows_error_text({0x1, "x"}), "x (0x00000001)");
}

TEST(ExpandPercentVariables, CaseInsensitiveLookupAndUnknownNamesKept) {
    fake::FakeVariableLookup vars;
    vars.set("ProgramFiles", "C:\\Program Files");
    // A lone 0xFF byte is not valid UTF-8; such a value is not inserted and the name stays in the
    // text as if it were unset.
    vars.set("Bad", std::string("\xff"));
    // After a variable is replaced, the search goes on behind its closing percent sign, so the b
    // between two names stays plain text. An empty name stays as %%, and an opening sign without a
    // partner comes out closed: x%open gives x%open%.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"no percent", "no percent"},
        {"%PROGRAMFILES%\\M\\m.exe", "C:\\Program Files\\M\\m.exe"},
        {"a%programfiles%b%Missing%c", "aC:\\Program Filesb%Missing%c"},
        {"%Bad%\\x", "%Bad%\\x"},
        {"%%", "%%"},
        {"x%open", "x%open%"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(expand_percent_variables(c.in, vars), c.out) << c.in;
    }
}

TEST_F(RulesOfExe, RulesForExeMatchInboundRulesByExpandedLowerCasedApplication) {
    variables->set("ProgramFiles", "/Programs");
    // Expanded and lower-cased, this and kExe both become /programs/marvolin/marvolin-desktop.exe.
    firewall->add_rule(rule("spelled", kActionAllow, kProtocolTcp, kProfileAll, true,
                            "%programfiles%/MARVOLIN/Marvolin-Desktop.EXE"));
    // An entry that is not a rule is skipped and does not end the walk.
    firewall->add_non_rule();
    firewall->add_rule(rule("empty", kActionAllow, kProtocolTcp, kProfileAll, true, ""));
    auto out = rule("outbound", kActionAllow, kProtocolTcp, kProfileAll);
    out.direction = kDirectionOut;
    firewall->add_rule(out);
    // Paths are not trimmed, so the blank at the end makes this another program.
    firewall->add_rule(rule("trailing blank", kActionAllow, kProtocolTcp, kProfileAll, true,
                            std::string(kExe) + " "));
    // An application that cannot be read counts as no match; the call still succeeds.
    firewall->add_rule(rule("unreadable app", kActionAllow, kProtocolTcp, kProfileAll),
                       {"application_name"});
    // A name that cannot be read becomes empty and the rule still counts. This rule is disabled
    // too, so the result has to keep disabled rules and leave the weighing to the caller.
    firewall->add_rule(rule("nameless", kActionBlock, kProtocolUdp, kProfilePublic, false),
                       {"name"});

    auto policy = firewall->create_policy(kPort);
    auto rules = (*policy)->rules();
    auto found = firewall_rules_for_exe(**rules, kExe, *variables);
    ASSERT_TRUE(found);
    // Two of the seven entries remain, in the order in which they were added.
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].name, "spelled");
    EXPECT_TRUE((*found)[0].allow);
    EXPECT_EQ((*found)[1].name, "");
    EXPECT_FALSE((*found)[1].allow);
    EXPECT_FALSE((*found)[1].enabled);
    EXPECT_EQ((*found)[1].protocol, kProtocolUdp);
    EXPECT_EQ((*found)[1].profiles, kProfilePublic);
}

TEST_F(RulesOfExe, RulesForExeFullUnicodeLowerCase) {
    exe = std::make_shared<fake::FakeExecutablePath>("/Ärger/ÖL.exe");
    // Both spellings become /ärger/öl.exe. Lower-casing only ASCII letters would leave Ä and ä
    // different and miss the rule.
    firewall->add_rule(rule("r", kActionAllow, kProtocolTcp, kProfileAll, true, "/äRGER/öl.EXE"));
    auto rules = (*firewall->create_policy(kPort))->rules();
    auto found = firewall_rules_for_exe(**rules, "/Ärger/ÖL.exe", *variables);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 1u);
}

TEST_F(RulesOfExe, RulesForExeFailuresThatFailTheWholeCall) {
    // One field at a time is unreadable on a rule that matches. The name and the application are
    // not listed, as the call gets over a failure to read them.
    for (const char* field : {"direction", "enabled", "action", "profiles", "protocol"}) {
        fake::FakeFirewall fw;
        fw.add_rule(rule("r", kActionAllow, kProtocolTcp, kProfileAll), {field});
        auto rules = (*fw.create_policy(kPort))->rules();
        EXPECT_FALSE(firewall_rules_for_exe(**rules, kExe, *variables)) << field;
    }
    // A direction read fails the call even for a rule of another program.
    fake::FakeFirewall other;
    other.add_rule(rule("r", kActionAllow, kProtocolTcp, kProfileAll, true, "/else"),
                   {"direction"});
    EXPECT_FALSE(
        firewall_rules_for_exe(**(*other.create_policy(kPort))->rules(), kExe, *variables));
    // Getting the rules succeeds here; the failure comes inside the function, when it starts to
    // walk them.
    fake::FakeFirewall no_enum;
    no_enum.fail("enumerate");
    EXPECT_FALSE(
        firewall_rules_for_exe(**(*no_enum.create_policy(kPort))->rules(), kExe, *variables));
}

// One row of the state table. Both numbers are bit sets of profiles, and their overlap is what the
// rules have to cover; the text names the row in a failure.
struct StateCase {
    const char* what;
    std::int32_t active;
    std::int32_t enabled;
    std::vector<FakeRuleFields> rules;
    FirewallState expected;
};

TEST_F(RulesOfExe, ReadFirewallStateTable) {
    // Each profile that is both active and filtering needs an enabled allow rule for TCP or for
    // any protocol; UDP alone is not enough. An enabled UDP block beats the allow rule next to it,
    // a disabled one does not. Coverage adds up over rules: private is 2 and public is 4, so one
    // rule for each covers 6.
    const StateCase cases[] = {
        {"firewall off in every active profile",
         kProfilePublic,
         kProfilePrivate,
         {},
         FirewallState::not_needed},
        {"no rule", kProfilePublic, kProfilePublic, {}, FirewallState::blocked},
        {"tcp allow for private only",
         kProfilePublic,
         kProfilePublic,
         {rule("a", kActionAllow, kProtocolTcp, kProfilePrivate)},
         FirewallState::blocked},
        {"tcp allow for all",
         kProfilePublic,
         kProfilePublic,
         {rule("a", kActionAllow, kProtocolTcp, kProfileAll)},
         FirewallState::allowed},
        {"udp allow only",
         kProfilePublic,
         kProfilePublic,
         {rule("a", kActionAllow, kProtocolUdp, kProfileAll)},
         FirewallState::blocked},
        {"udp block beside any allow",
         kProfilePublic,
         kProfilePublic,
         {rule("a", kActionAllow, kProtocolAny, kProfileAll),
          rule("b", kActionBlock, kProtocolUdp, kProfilePublic)},
         FirewallState::blocked},
        {"disabled udp block beside any allow",
         kProfilePublic,
         kProfilePublic,
         {rule("a", kActionAllow, kProtocolAny, kProfileAll),
          rule("b", kActionBlock, kProtocolUdp, kProfilePublic, false)},
         FirewallState::allowed},
        {"disabled allow",
         kProfilePublic,
         kProfilePublic,
         {rule("a", kActionAllow, kProtocolTcp, kProfileAll, false)},
         FirewallState::blocked},
        {"two profiles covered by two rules",
         kProfilePrivate | kProfilePublic,
         kProfileAll,
         {rule("a", kActionAllow, kProtocolTcp, kProfilePrivate),
          rule("b", kActionAllow, kProtocolAny, kProfilePublic)},
         FirewallState::allowed},
        {"a profile whose firewall is off needs no rule",
         kProfilePrivate | kProfilePublic,
         kProfilePublic,
         {rule("a", kActionAllow, kProtocolTcp, kProfilePublic)},
         FirewallState::allowed},
        // Firewalls with more profiles than the three give each further one its own bit.
        {"a fourth profile that filters, no rule", 8, kProfileAll, {}, FirewallState::blocked},
        {"a fourth profile covered by a rule for all",
         kProfilePrivate | 8,
         kProfileAll,
         {rule("a", kActionAllow, kProtocolTcp, kProfileAll)},
         FirewallState::allowed},
    };
    for (const auto& c : cases) {
        fake::FakeFirewall fw;
        fw.set_profiles(c.active, c.enabled);
        for (const auto& r : c.rules) {
            fw.add_rule(r);
        }
        // The filled fake is copied into shared storage, so what the read did has to be asked of
        // this copy and not of fw.
        auto shared = std::make_shared<fake::FakeFirewall>(fw);
        EXPECT_EQ(read_firewall_state({shared, exe, variables}), c.expected) << c.what;
        // The answer is settled by the profiles here, so the rules must not even be fetched.
        if (c.expected == FirewallState::not_needed) {
            EXPECT_FALSE(shared->rules_read()) << c.what;
        }
    }
}

TEST_F(RulesOfExe, ReadFirewallStateLogsItsCheckAndFailures) {
    // Active is 2 | 4 = 6 and only public filters, so 6 & 4 = 4 is relevant. The rule below allows
    // private, 2, which covers none of that, and the state is blocked.
    firewall->set_profiles(kProfilePrivate | kProfilePublic, kProfilePublic);
    firewall->add_rule(rule("a", kActionAllow, kProtocolTcp, kProfilePrivate));
    {
        // Lives only in this block, so it is gone before the loop opens captures of its own.
        testing::LogCapture log;
        EXPECT_EQ(read_firewall_state(access()), FirewallState::blocked);
        auto check = log.with_message("firewall check");
        ASSERT_EQ(check.size(), 1u);
        EXPECT_EQ(check[0].level, log::Level::debug);
        EXPECT_EQ(check[0].target, log_target::firewall);
        // The allowed value is the rule's own profile set, 2, not cut down to the relevant 4.
        EXPECT_EQ(without_time(check[0]),
                  "DEBUG marvolin_desktop_lib::firewall::win: firewall check active=6 "
                  "relevant=4 allowed=2 blocked=0");
    }
    // The calls on the way to the state, failed one at a time. Each gives unknown and one warning
    // that ends in the error code.
    for (const char* call :
         {"create_policy", "current_profile_types", "firewall_enabled", "rules", "enumerate"}) {
        auto fw = std::make_shared<fake::FakeFirewall>();
        fw->fail(call);
        // A new capture for each round, so the one warning counted belongs to this call.
        testing::LogCapture log;
        EXPECT_EQ(read_firewall_state({fw, exe, variables}), FirewallState::unknown) << call;
        auto warn = log.with_message("firewall state unreadable");
        ASSERT_EQ(warn.size(), 1u) << call;
        EXPECT_EQ(warn[0].level, log::Level::warn);
        EXPECT_THAT(testing::LogCapture::field(warn[0], "error").value_or(""),
                    ::testing::MatchesRegex(".*\\(0x80070422\\)"));
    }
}

// Stands for a process that cannot find out its own path.
struct NoExe final : ExecutablePath {
    Result<std::filesystem::path> executable_path() const override {
        return fail(IoError::from_errno(ENOENT));
    }
};

TEST_F(RulesOfExe, WithoutExecutablePathStateIsUnknownSilentlyAndAddFailsUnspecified) {
    auto none = std::make_shared<NoExe>();
    testing::LogCapture log;
    EXPECT_EQ(read_firewall_state({firewall, none, variables}), FirewallState::unknown);
    EXPECT_TRUE(log.records().empty());
    // The path is looked up before the firewall is opened, so no policy is made.
    EXPECT_EQ(firewall->policies_made(), 0);
    auto added = add_firewall_rule({firewall, none, variables}, "d");
    ASSERT_FALSE(added);
    // Adding reports this fixed text and code, not the ENOENT that the lookup gave.
    EXPECT_EQ(added.error().text, "Unspecified error (0x80004005)");
}

TEST_F(RulesOfExe, AddReplacesEveryRuleOfTheExeByOneAllowRule) {
    // Three of the four rules belong to the executable. Their action, protocol and enabled flag
    // differ, and none of that spares them from removal.
    firewall->add_rule(rule("Marvolin", kActionAllow, kProtocolTcp, kProfilePrivate));
    firewall->add_rule(
        rule("other program", kActionAllow, kProtocolTcp, kProfileAll, true, "/else.exe"));
    firewall->add_rule(rule("old block", kActionBlock, kProtocolUdp, kProfileAll, false));
    firewall->add_rule(rule("third", kActionAllow, kProtocolAny, kProfileAll));
    testing::LogCapture log;
    ASSERT_TRUE(add_firewall_rule(access(), "the description"));

    // Removal goes by name and several rules can share one, so each rule first gets a numbered
    // name of its own. The number counts the rules of this executable: "third" is the fourth rule
    // in the firewall but gets 2.
    EXPECT_THAT(firewall->removed(), ElementsAre("Marvolin (replaced 0)", "Marvolin (replaced 1)",
                                                 "Marvolin (replaced 2)"));
    std::vector<std::string> lines;
    for (const auto& r : log.with_message("removed firewall rule for this EXE")) {
        EXPECT_EQ(r.target, log_target::firewall);
        EXPECT_EQ(r.level, log::Level::info);
        lines.push_back(without_time(r));
    }
    const std::string prefix = " INFO marvolin_desktop_lib::firewall::win: ";
    // The log shows the names from before the renaming, by which a reader knows the rules.
    EXPECT_THAT(
        lines, ElementsAre(prefix + "removed firewall rule for this EXE rule=Marvolin allow=true",
                           prefix + "removed firewall rule for this EXE rule=old block allow=false",
                           prefix + "removed firewall rule for this EXE rule=third allow=true"));
    auto added = log.with_message("firewall allow rule added");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(testing::LogCapture::field(added[0], "exe"), kExe);

    auto rules = firewall->rules();
    // The rule of the other program stays in first place and the new one comes after it.
    ASSERT_EQ(rules.size(), 2u);
    auto fields = rules[1]->fields();
    EXPECT_EQ(fields.name, "Marvolin");
    EXPECT_EQ(fields.description, "the description");
    EXPECT_EQ(fields.application, kExe);
    // Any protocol lets one rule serve both TCP and UDP.
    EXPECT_EQ(fields.protocol, kProtocolAny);
    EXPECT_EQ(fields.direction, kDirectionIn);
    EXPECT_EQ(fields.profiles, kProfileAll);
    EXPECT_EQ(fields.action, kActionAllow);
    EXPECT_TRUE(fields.enabled);
    EXPECT_EQ(read_firewall_state(access()), FirewallState::allowed);
    auto found =
        firewall_rules_for_exe(**(*firewall->create_policy(kPort))->rules(), kExe, *variables);
    EXPECT_EQ(found->size(), 1u);
}

TEST_F(RulesOfExe, AddRemovesByOldNameWhenRenameFailsAndStopsAtFailedRemoval) {
    // The rename fails, so this rule is removed by the name it has.
    firewall->add_rule(rule("keeps name", kActionAllow, kProtocolTcp, kProfileAll), {"set_name"});
    // Neither renaming nor reading the name works, so the removal is tried with an empty name.
    // That call succeeds but takes nothing away.
    firewall->add_rule(rule("unreadable", kActionAllow, kProtocolTcp, kProfileAll),
                       {"set_name", "name"});
    firewall->add_rule(rule("stuck", kActionAllow, kProtocolTcp, kProfileAll));
    firewall->add_rule(rule("never reached", kActionAllow, kProtocolTcp, kProfileAll));
    // The third rule gets number 2, as the count goes on even when a rename fails.
    firewall->fail_remove("Marvolin (replaced 2)");
    auto added = add_firewall_rule(access(), "d");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), (FirewallHelperError{FirewallHelperError::Kind::failed,
                                                  "Access is denied. (0x80070005)"}));
    // The failed removal ends the operation, so the fourth rule is not touched and no new rule is
    // added.
    EXPECT_THAT(firewall->removed(), ElementsAre("keeps name", ""));
    EXPECT_EQ(firewall->rules().size(), 3u);  // the two left and the nameless one
}

TEST_F(RulesOfExe, AddFailuresEndTheOperation) {
    for (const char* call : {"create_policy", "rules", "enumerate", "create_rule", "add"}) {
        auto fw = std::make_shared<fake::FakeFirewall>();
        fw->fail(call);
        auto added = add_firewall_rule({fw, exe, variables}, "d");
        ASSERT_FALSE(added) << call;
        EXPECT_THAT(added.error().text, ::testing::EndsWith("(0x80070422)")) << call;
        // The firewall was empty at the start, so an empty list shows that the failed call left no
        // rule behind.
        EXPECT_TRUE(fw->rules().empty()) << call;
    }
}

TEST_F(RulesOfExe, ReadingAndAddingAreForTheServicePort) {
    read_firewall_state(access());
    ASSERT_TRUE(add_firewall_rule(access(), "d"));
    // One entry is from the read and one from the add; both pass on the port of the access.
    EXPECT_THAT(firewall->ports(), ElementsAre(kPort, kPort));
}

TEST_F(RulesOfExe, ADeclinedAuthorizationIsCancelledWithItsText) {
    // This code makes the result cancelled, while a refused removal with 0x80070005 is an ordinary
    // failure. The message is kept in both, with the code after it.
    firewall->fail("add", ComError{kErrorCancelled, "Not Authorized(polkit): config"});
    auto added = add_firewall_rule(access(), "d");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error(), (FirewallHelperError{FirewallHelperError::Kind::cancelled,
                                                  "Not Authorized(polkit): config (0x800704C7)"}));
}

}  // namespace
}  // namespace marvolin::desktop
