// An in-memory firewall for tests: profiles, rules and elements that are no rules are set by
// hand, any call can be made to fail, and changes are recorded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/elevated_runner.hpp"
#include "platform/firewall.hpp"

namespace marvolin::desktop::platform::fake {

struct FakeRuleFields {
    std::string name;
    std::string description;
    std::string application;
    std::int32_t direction = kDirectionIn;
    bool enabled = true;
    std::int32_t action = kActionAllow;
    std::int32_t profiles = kProfileAll;
    std::int32_t protocol = kProtocolAny;
};

// A rule whose getters and setters fail when named in `failing` ("name", "set_name",
// "direction", ...). The setters called are recorded by name, in order.
class FakeFirewallRule final : public FirewallRule {
public:
    explicit FakeFirewallRule(FakeRuleFields fields = {}, std::set<std::string> failing = {});

    ComResult<std::string> name() const override;
    ComResult<std::string> application_name() const override;
    ComResult<std::int32_t> direction() const override;
    ComResult<bool> enabled() const override;
    ComResult<std::int32_t> action() const override;
    ComResult<std::int32_t> profiles() const override;
    ComResult<std::int32_t> protocol() const override;

    ComResult<void> set_name(std::string_view name) override;
    ComResult<void> set_description(std::string_view text) override;
    ComResult<void> set_application_name(std::string_view path) override;
    ComResult<void> set_protocol(std::int32_t protocol) override;
    ComResult<void> set_direction(std::int32_t direction) override;
    ComResult<void> set_profiles(std::int32_t profiles) override;
    ComResult<void> set_action(std::int32_t action) override;
    ComResult<void> set_enabled(bool enabled) override;

    FakeRuleFields fields() const;
    std::vector<std::string> setters_called() const;

    // The error every failing call gives.
    static ComError failure(std::string_view call);

private:
    ComResult<void> check(std::string_view call) const;
    template <class T>
    ComResult<T> get(std::string_view call, T FakeRuleFields::*member) const;
    template <class T>
    ComResult<void> set(std::string_view call, T FakeRuleFields::*member, T value);

    mutable std::mutex mutex_;
    FakeRuleFields fields_;
    std::set<std::string> failing_;
    std::vector<std::string> setters_;
};

class FakeFirewall final : public Firewall {
public:
    FakeFirewall();
    ComResult<std::unique_ptr<FirewallPolicy>> create_policy(
        std::uint16_t service_port) const override;

    // Active profiles and those whose firewall is on.
    void set_profiles(std::int32_t active, std::int32_t enabled);
    // Appends a rule, or an element that is no rule.
    std::shared_ptr<FakeFirewallRule> add_rule(FakeRuleFields fields,
                                               std::set<std::string> failing = {});
    void add_non_rule();
    // Calls of the policy and the collection that fail from now on: "create_policy",
    // "current_profile_types", "firewall_enabled", "rules", "enumerate", "create_rule", "add";
    // with ERROR, or a "service cannot be started" error (0x80070422) naming the call.
    void fail(std::string call, std::optional<ComError> error = std::nullopt);
    // Removing a rule of this name fails.
    void fail_remove(std::string name);

    // The rules now in the collection, in order.
    std::vector<std::shared_ptr<FakeFirewallRule>> rules() const;
    std::vector<std::string> removed() const;
    // How many policy objects were made; whether the rules were asked for.
    int policies_made() const;
    bool rules_read() const;
    // The service port each policy was made for, in order.
    std::vector<std::uint16_t> ports() const;

    struct State {
        mutable std::mutex mutex;
        std::int32_t active = kProfilePrivate;
        std::int32_t enabled = kProfileDomain | kProfilePrivate | kProfilePublic;
        std::vector<std::shared_ptr<FakeFirewallRule>> elements;  // null: no rule
        std::map<std::string, ComError> failing;
        std::set<std::string> failing_removes;
        std::vector<std::string> removed;
        int policies = 0;
        std::vector<std::uint16_t> ports;
        bool rules_read = false;
    };

private:
    std::shared_ptr<State> state_;
};

// Variables whose names are matched ignoring ASCII letter case.
class FakeVariableLookup final : public VariableLookup {
public:
    std::optional<std::string> get_ignoring_case(std::string_view name) const override;
    void set(std::string name, std::string value);

private:
    std::map<std::string, std::string> values_;
};

// Answers every start with the scripted outcome (a clean exit by default) and records it.
class FakeElevatedRunner final : public ElevatedRunner {
public:
    struct Call {
        std::string exe;
        std::vector<std::string> args;
        std::chrono::milliseconds limit{};
    };

    Result<ElevatedExit, ElevatedStartError> run_elevated(
        std::string_view exe, std::span<const std::string> args,
        std::chrono::milliseconds limit) const override;
    void answer(Result<ElevatedExit, ElevatedStartError> outcome);
    // Runs before each answer, as if the helper did its work meanwhile.
    void on_run(std::function<void()> work);
    std::vector<Call> calls() const;

private:
    mutable std::mutex mutex_;
    Result<ElevatedExit, ElevatedStartError> outcome_ = ElevatedExit{};
    std::function<void()> work_;
    mutable std::vector<Call> calls_;
};

}  // namespace marvolin::desktop::platform::fake
