/*
 * Plays the firewall, the variable lookup and the elevated helper in memory. A FakeFirewall and
 * the policies and rule collections made from it share one State, so what a test sets also reaches
 * objects handed out earlier. Policy and collection calls lock that State and test for a scripted
 * failure before they do their work. Each rule has a mutex of its own, which a removal takes while
 * it holds the State's, so code that holds a rule's mutex must not go on to lock the State.
 */
#include "platform/fake/fake_firewall.hpp"

#include <algorithm>

#include "support/unicode.hpp"

namespace marvolin::desktop::platform::fake {

FakeFirewallRule::FakeFirewallRule(FakeRuleFields fields, std::set<std::string> failing)
    : fields_(std::move(fields)), failing_(std::move(failing)) {}

// Static, so the expected error can be built without a rule: "set_name" gives "The parameter is
// incorrect (set_name).".
ComError FakeFirewallRule::failure(std::string_view call) {
    return ComError{0x80070057, "The parameter is incorrect (" + std::string(call) + ")."};
}

// Takes no lock, because get and set call it with mutex_ held and that mutex must not be locked
// twice by one thread.
ComResult<void> FakeFirewallRule::check(std::string_view call) const {
    if (failing_.count(std::string(call)) != 0) {
        return marvolin::fail(failure(call));
    }
    return {};
}

// The member pointer picks the field, so the getters share this body. The value is copied while
// the lock is held.
template <class T>
ComResult<T> FakeFirewallRule::get(std::string_view call, T FakeRuleFields::*member) const {
    std::lock_guard lock(mutex_);
    if (auto ok = check(call); !ok) {
        return marvolin::fail(ok.error());
    }
    return fields_.*member;
}

// T is deduced from both the member pointer and the value, so the two must match exactly. That is
// why the text setters turn their string_view into a std::string first.
template <class T>
ComResult<void> FakeFirewallRule::set(std::string_view call, T FakeRuleFields::*member, T value) {
    std::lock_guard lock(mutex_);
    // Recorded before the failure test, so a setter that fails still shows up in setters_called
    // while its field keeps the old value.
    setters_.emplace_back(call);
    if (auto ok = check(call); !ok) {
        return ok;
    }
    fields_.*member = std::move(value);
    return {};
}

// The text passed here is the key looked up in failing_. Getters and setters have separate keys: a
// rule failing "name" still accepts set_name.
ComResult<std::string> FakeFirewallRule::name() const {
    return get("name", &FakeRuleFields::name);
}
ComResult<std::string> FakeFirewallRule::application_name() const {
    return get("application_name", &FakeRuleFields::application);
}
ComResult<std::int32_t> FakeFirewallRule::direction() const {
    return get("direction", &FakeRuleFields::direction);
}
ComResult<bool> FakeFirewallRule::enabled() const {
    return get("enabled", &FakeRuleFields::enabled);
}
ComResult<std::int32_t> FakeFirewallRule::action() const {
    return get("action", &FakeRuleFields::action);
}
ComResult<std::int32_t> FakeFirewallRule::profiles() const {
    return get("profiles", &FakeRuleFields::profiles);
}
ComResult<std::int32_t> FakeFirewallRule::protocol() const {
    return get("protocol", &FakeRuleFields::protocol);
}

ComResult<void> FakeFirewallRule::set_name(std::string_view name) {
    return set("set_name", &FakeRuleFields::name, std::string(name));
}
ComResult<void> FakeFirewallRule::set_description(std::string_view text) {
    return set("set_description", &FakeRuleFields::description, std::string(text));
}
ComResult<void> FakeFirewallRule::set_application_name(std::string_view path) {
    return set("set_application_name", &FakeRuleFields::application, std::string(path));
}
ComResult<void> FakeFirewallRule::set_protocol(std::int32_t protocol) {
    return set("set_protocol", &FakeRuleFields::protocol, protocol);
}
ComResult<void> FakeFirewallRule::set_direction(std::int32_t direction) {
    return set("set_direction", &FakeRuleFields::direction, direction);
}
ComResult<void> FakeFirewallRule::set_profiles(std::int32_t profiles) {
    return set("set_profiles", &FakeRuleFields::profiles, profiles);
}
ComResult<void> FakeFirewallRule::set_action(std::int32_t action) {
    return set("set_action", &FakeRuleFields::action, action);
}
ComResult<void> FakeFirewallRule::set_enabled(bool enabled) {
    return set("set_enabled", &FakeRuleFields::enabled, enabled);
}

// Ignores failing_, so the fields of a rule can be read even when its getters are made to fail.
FakeRuleFields FakeFirewallRule::fields() const {
    std::lock_guard lock(mutex_);
    return fields_;
}

std::vector<std::string> FakeFirewallRule::setters_called() const {
    std::lock_guard lock(mutex_);
    return setters_;
}

namespace {

using State = FakeFirewall::State;

// The caller holds the State's mutex. The error returned is the one stored for this call, whereas
// a rule's failures share one form.
ComResult<void> check(const State& s, std::string_view call) {
    if (auto it = s.failing.find(std::string(call)); it != s.failing.end()) {
        return marvolin::fail(it->second);
    }
    return {};
}

// Walks its own copy of the list, so adding or removing rules meanwhile does not shift its
// position. The rules themselves are shared, so changed fields do show.
class Enumerator final : public FirewallRuleEnumerator {
public:
    explicit Enumerator(std::vector<std::shared_ptr<FakeFirewallRule>> items)
        : items_(std::move(items)) {}
    std::optional<FirewallElement> next() override {
        if (at_ >= items_.size()) {
            return std::nullopt;
        }
        // A null entry is still handed out as an element; only the nullopt above marks the end.
        return FirewallElement{items_[at_++]};
    }

private:
    std::vector<std::shared_ptr<FakeFirewallRule>> items_;
    std::size_t at_ = 0;
};

class Rules final : public FirewallRules {
public:
    explicit Rules(std::shared_ptr<State> s) : s_(std::move(s)) {}

    ComResult<std::unique_ptr<FirewallRuleEnumerator>> enumerate() override {
        std::lock_guard lock(s_->mutex);
        if (auto ok = check(*s_, "enumerate"); !ok) {
            return marvolin::fail(ok.error());
        }
        return std::make_unique<Enumerator>(s_->elements);
    }

    ComResult<void> add(const FirewallRule& rule) override {
        const auto* fake = dynamic_cast<const FakeFirewallRule*>(&rule);
        std::lock_guard lock(s_->mutex);
        if (auto ok = check(*s_, "add"); !ok) {
            return ok;
        }
        // Tested after the scripted failure, so that one wins when both apply.
        if (fake == nullptr) {
            return marvolin::fail(ComError{kErrorFail, "not a rule of this firewall"});
        }
        // The collection keeps a copy with no failing calls and no setter record. Later changes to
        // the rule passed in do not reach it.
        s_->elements.push_back(std::make_shared<FakeFirewallRule>(fake->fields()));
        return {};
    }

    ComResult<void> remove(std::string_view name) override {
        std::lock_guard lock(s_->mutex);
        // Failures are chosen by rule name here and not by call name, so fail("remove") has no
        // effect on this method.
        if (s_->failing_removes.count(std::string(name)) != 0) {
            return marvolin::fail(ComError{kErrorAccessDenied, "Access is denied."});
        }
        auto& e = s_->elements;
        // Takes out the first match only, so of two rules with the same name one stays. Null
        // entries are skipped, and fields() finds a rule even when its name getter is set to fail.
        auto it = std::find_if(e.begin(), e.end(),
                               [&](const auto& r) { return r && r->fields().name == name; });
        if (it != e.end()) {
            e.erase(it);
        }
        // Reached even when no rule had the name, so removed() lists the accepted requests, not
        // the rules that went away.
        s_->removed.emplace_back(name);
        return {};
    }

private:
    std::shared_ptr<State> s_;
};

class Policy final : public FirewallPolicy {
public:
    explicit Policy(std::shared_ptr<State> s) : s_(std::move(s)) {}

    ComResult<std::int32_t> current_profile_types() override {
        std::lock_guard lock(s_->mutex);
        if (auto ok = check(*s_, "current_profile_types"); !ok) {
            return marvolin::fail(ok.error());
        }
        return s_->active;
    }
    ComResult<bool> firewall_enabled(std::int32_t profile) override {
        std::lock_guard lock(s_->mutex);
        if (auto ok = check(*s_, "firewall_enabled"); !ok) {
            return marvolin::fail(ok.error());
        }
        // Tests bits: with enabled at 6, profile 2 gives 6 & 2 = 2 and so true, while profile 1
        // gives 0 and false. Of several bits in PROFILE, one that is on is enough.
        return (s_->enabled & profile) != 0;
    }
    ComResult<std::shared_ptr<FirewallRules>> rules() override {
        std::lock_guard lock(s_->mutex);
        // Set before the failure test, so a failed attempt also counts as having asked for the
        // rules.
        s_->rules_read = true;
        if (auto ok = check(*s_, "rules"); !ok) {
            return marvolin::fail(ok.error());
        }
        return std::make_shared<Rules>(s_);
    }
    ComResult<std::unique_ptr<FirewallRule>> create_rule() override {
        std::lock_guard lock(s_->mutex);
        if (auto ok = check(*s_, "create_rule"); !ok) {
            return marvolin::fail(ok.error());
        }
        // The new rule has default fields and is not in the collection until it is passed to add.
        return std::make_unique<FakeFirewallRule>();
    }

private:
    std::shared_ptr<State> s_;
};

}  // namespace

// Policies and collections hold this pointer too, so they stay usable after the FakeFirewall is
// gone. It also lets the const create_policy count its calls.
FakeFirewall::FakeFirewall() : state_(std::make_shared<State>()) {}

ComResult<std::unique_ptr<FirewallPolicy>> FakeFirewall::create_policy(
    std::uint16_t service_port) const {
    std::lock_guard lock(state_->mutex);
    if (auto ok = check(*state_, "create_policy"); !ok) {
        return marvolin::fail(ok.error());
    }
    // A creation that failed above is not counted, so policies and ports stay in step.
    ++state_->policies;
    state_->ports.push_back(service_port);
    return std::make_unique<Policy>(state_);
}

void FakeFirewall::set_profiles(std::int32_t active, std::int32_t enabled) {
    std::lock_guard lock(state_->mutex);
    state_->active = active;
    state_->enabled = enabled;
}

// Returns the very rule that is in the collection, so a test can change it later or read which
// setters were called on it. Names are not checked for duplicates.
std::shared_ptr<FakeFirewallRule> FakeFirewall::add_rule(FakeRuleFields fields,
                                                         std::set<std::string> failing) {
    auto rule = std::make_shared<FakeFirewallRule>(std::move(fields), std::move(failing));
    std::lock_guard lock(state_->mutex);
    state_->elements.push_back(rule);
    return rule;
}

void FakeFirewall::add_non_rule() {
    std::lock_guard lock(state_->mutex);
    state_->elements.push_back(nullptr);
}

void FakeFirewall::fail(std::string call, std::optional<ComError> error) {
    std::lock_guard lock(state_->mutex);
    // The default text needs CALL, so it is built before CALL is moved into the map. Failing the
    // same call again replaces the stored error.
    ComError e =
        error.value_or(ComError{0x80070422, "The service cannot be started (" + call + ")."});
    state_->failing.insert_or_assign(std::move(call), std::move(e));
}

void FakeFirewall::fail_remove(std::string name) {
    std::lock_guard lock(state_->mutex);
    state_->failing_removes.insert(std::move(name));
}

std::vector<std::shared_ptr<FakeFirewallRule>> FakeFirewall::rules() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::shared_ptr<FakeFirewallRule>> out;
    // Leaves out the null entries, so the positions here can differ from those an enumerator
    // gives.
    std::copy_if(state_->elements.begin(), state_->elements.end(), std::back_inserter(out),
                 [](const auto& r) { return r != nullptr; });
    return out;
}

std::vector<std::string> FakeFirewall::removed() const {
    std::lock_guard lock(state_->mutex);
    return state_->removed;
}

int FakeFirewall::policies_made() const {
    std::lock_guard lock(state_->mutex);
    return state_->policies;
}

bool FakeFirewall::rules_read() const {
    std::lock_guard lock(state_->mutex);
    return state_->rules_read;
}

std::vector<std::uint16_t> FakeFirewall::ports() const {
    std::lock_guard lock(state_->mutex);
    return state_->ports;
}

// The map's own order respects letter case, so a plain find would not do and the entries are
// scanned. If "PATH" and "Path" are both set, "PATH" wins because capitals sort first.
std::optional<std::string> FakeVariableLookup::get_ignoring_case(std::string_view name) const {
    for (const auto& [key, value] : values_) {
        if (equal_ignoring_ascii_case(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

void FakeVariableLookup::set(std::string name, std::string value) {
    values_[std::move(name)] = std::move(value);
}

Result<ElevatedExit, ElevatedStartError> FakeElevatedRunner::run_elevated(
    std::string_view exe, std::span<const std::string> args,
    std::chrono::milliseconds limit) const {
    std::function<void()> work;
    {
        std::lock_guard lock(mutex_);
        // The limit is only recorded; nothing here waits for it or enforces it.
        calls_.push_back({std::string(exe), {args.begin(), args.end()}, limit});
        // Copied out so that it runs without the lock, which lets it call answer, on_run or calls
        // on this same object.
        work = work_;
    }
    if (work) {
        work();
    }
    std::lock_guard lock(mutex_);
    // Read after the work, so an answer given by the work already counts for this run. The outcome
    // stays in force for later runs until it is replaced.
    return outcome_;
}

void FakeElevatedRunner::answer(Result<ElevatedExit, ElevatedStartError> outcome) {
    std::lock_guard lock(mutex_);
    outcome_ = std::move(outcome);
}

void FakeElevatedRunner::on_run(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    work_ = std::move(work);
}

std::vector<FakeElevatedRunner::Call> FakeElevatedRunner::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

}  // namespace marvolin::desktop::platform::fake
