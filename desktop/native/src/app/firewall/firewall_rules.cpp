/*
 * Judges from the Windows firewall's rules whether this program can be reached, and replaces its
 * rules when access is to be allowed. Both tasks share one search, which gathers the inbound rules
 * whose application path, with variables expanded and case ignored, is the program's own. Reading
 * weighs them as bit masks against the active profiles whose firewall is on. Replacing removes
 * them, blocking ones included, before it adds one allow rule. Inner functions pass the first
 * ComError up, and the entry points turn it into an unknown state or a helper error with readable
 * text.
 */
#include "app/firewall/firewall_rules.hpp"

#include <functional>
#include <initializer_list>
#include <optional>

#include <fmt/format.h>

#include "log_targets.hpp"
#include "support/log.hpp"
#include "support/path.hpp"
#include "support/unicode.hpp"

namespace marvolin::desktop {

namespace {

using platform::ComError;
using platform::ComResult;

std::optional<std::string> exe_path_text(const platform::ExecutablePath& executable) {
    auto path = executable.executable_path();
    if (!path) {
        return std::nullopt;
    }
    return path_text_lossy(*path);
}

// Stands in where a step fails without a ComError of its own, such as an unknown program path or a
// missing enumerator. It is static, so the returned reference stays valid.
const ComError& unspecified_error() {
    static const ComError e{platform::kErrorFail, "Unspecified error"};
    return e;
}

// Whether the rule's application, expanded and lower-cased, is LOWER_EXE. A rule whose
// application cannot be read or is empty names nothing.
bool names_exe(const platform::FirewallRule& rule, std::string_view lower_exe,
               const platform::VariableLookup& variables) {
    auto application = rule.application_name();
    if (!application || application->empty()) {
        return false;
    }
    // The caller lower-cases the program's path once for all rules; passing it in mixed case would
    // match nothing. Expansion comes first because a rule may store its path with a variable such
    // as %ProgramFiles%.
    return to_lower_full(expand_percent_variables(*application, variables)) == lower_exe;
}

ComResult<ExeFirewallRule> read_rule(std::shared_ptr<platform::FirewallRule> rule) {
    ExeFirewallRule out;
    // An unreadable name becomes empty instead of failing the rule, since the name plays no part
    // in judging the state. The other properties do, so any of them that cannot be read fails the
    // whole reading.
    out.name = rule->name().value_or(std::string());
    auto enabled = rule->enabled();
    if (!enabled) {
        return fail(enabled.error());
    }
    auto action = rule->action();
    if (!action) {
        return fail(action.error());
    }
    auto profiles = rule->profiles();
    if (!profiles) {
        return fail(profiles.error());
    }
    auto protocol = rule->protocol();
    if (!protocol) {
        return fail(protocol.error());
    }
    out.enabled = *enabled;
    out.allow = *action == platform::kActionAllow;
    out.profiles = *profiles;
    out.protocol = *protocol;
    out.rule = std::move(rule);
    return out;
}

// The profiles whose firewall is on among the active ones. Every set bit counts: firewalls
// with more than the three Windows profiles give each further one a bit of its own. Going up
// from the lowest bit asks domain, private and public in that order.
ComResult<std::int32_t> relevant_profiles(platform::FirewallPolicy& policy, std::int32_t active) {
    std::int32_t relevant = 0;
    // Bits 0 to 30 are tried; bit 31 is the sign bit of the mask and is left out. With an active
    // mask of 6, only the profiles 2 and 4 are asked about.
    for (int bit = 0; bit < 31; ++bit) {
        const std::int32_t profile = std::int32_t{1} << bit;
        if ((active & profile) == 0) {
            continue;
        }
        auto on = policy.firewall_enabled(profile);
        if (!on) {
            return fail(on.error());
        }
        if (*on) {
            relevant |= profile;
        }
    }
    return relevant;
}

ComResult<FirewallState> read_state(const FirewallAccess& access, std::string_view exe) {
    auto policy = access.firewall->create_policy(access.port);
    if (!policy) {
        return fail(policy.error());
    }
    auto active = (*policy)->current_profile_types();
    if (!active) {
        return fail(active.error());
    }
    auto relevant = relevant_profiles(**policy, *active);
    if (!relevant) {
        return fail(relevant.error());
    }
    // No active profile has its firewall on, so no rule can matter and the rules are not read at
    // all.
    if (*relevant == 0) {
        return FirewallState::not_needed;
    }
    auto rules = (*policy)->rules();
    if (!rules) {
        return fail(rules.error());
    }
    auto found = firewall_rules_for_exe(**rules, exe, *access.variables);
    if (!found) {
        return fail(found.error());
    }
    std::int32_t allowed = 0;
    std::int32_t blocked = 0;
    for (const auto& r : *found) {
        if (!r.enabled) {
            continue;
        }
        // Blocking rules count whatever their protocol, even one for UDP alone. Allow rules count
        // only when they cover TCP.
        if (!r.allow) {
            blocked |= r.profiles;
        } else if (r.protocol == platform::kProtocolTcp || r.protocol == platform::kProtocolAny) {
            allowed |= r.profiles;
        }
    }
    log::debug(log_target::firewall, "firewall check",
               {log::number("active", *active), log::number("relevant", *relevant),
                log::number("allowed", allowed), log::number("blocked", blocked)});
    // Each relevant profile needs an allow rule and must have no block rule, since a block wins
    // over an allow. With relevant 6, allowed 2 and blocked 0, bit 4 remains and the state is
    // blocked. With relevant 2, allowed 7 and blocked 4 nothing remains, because the block lies on
    // a profile that is not in use.
    return (*relevant & (~allowed | blocked)) == 0 ? FirewallState::allowed
                                                   : FirewallState::blocked;
}

// The new rule's fields, in the order they are set.
ComResult<std::unique_ptr<platform::FirewallRule>> new_allow_rule(platform::FirewallPolicy& policy,
                                                                  std::string_view description,
                                                                  std::string_view exe) {
    auto rule = policy.create_rule();
    if (!rule) {
        return rule;
    }
    auto& r = **rule;
    // The steps run in order and stop at the first error. The rule is not yet part of the policy's
    // set, so a half-filled one is dropped with no effect on the firewall.
    for (auto step : std::initializer_list<std::function<ComResult<void>()>>{
             [&] { return r.set_name(kFirewallRuleName); },
             [&] { return r.set_description(description); },
             [&] { return r.set_application_name(exe); },
             [&] { return r.set_protocol(platform::kProtocolAny); },
             [&] { return r.set_direction(platform::kDirectionIn); },
             [&] { return r.set_profiles(platform::kProfileAll); },
             [&] { return r.set_action(platform::kActionAllow); },
             [&] { return r.set_enabled(true); }}) {
        if (auto done = step(); !done) {
            return fail(done.error());
        }
    }
    return rule;
}

ComResult<void> replace_rules(const FirewallAccess& access, std::string_view description) {
    auto policy = access.firewall->create_policy(access.port);
    if (!policy) {
        return fail(policy.error());
    }
    auto rules = (*policy)->rules();
    if (!rules) {
        return fail(rules.error());
    }
    auto exe = exe_path_text(*access.executable);
    if (!exe) {
        return fail(unspecified_error());
    }
    // The search returns a finished list, so the removals below don't change the set while it is
    // being enumerated.
    auto found = firewall_rules_for_exe(**rules, *exe, *access.variables);
    if (!found) {
        return fail(found.error());
    }
    for (std::size_t n = 0; n < found->size(); ++n) {
        const auto& old = (*found)[n];
        // Removal goes by name, and firewall rule names need not be unique: removing by the old
        // name could hit another program's rule. Each rule therefore first gets a name of its own,
        // ending in "(replaced 0)", "(replaced 1)" and so on.
        const std::string replaced = fmt::format("{} (replaced {})", kFirewallRuleName, n);
        // A rule that cannot be renamed is removed by the name it has.
        const bool renamed = old.rule->set_name(replaced).has_value();
        if (auto removed = (*rules)->remove(renamed ? replaced : old.name); !removed) {
            return removed;
        }
        log::info(log_target::firewall, "removed firewall rule for this EXE",
                  {log::display("rule", old.name), log::flag("allow", old.allow)});
    }
    auto rule = new_allow_rule(**policy, description, *exe);
    if (!rule) {
        return fail(rule.error());
    }
    if (auto added = (*rules)->add(**rule); !added) {
        return added;
    }
    log::info(log_target::firewall, "firewall allow rule added", {log::display("exe", *exe)});
    return {};
}

}  // namespace

std::string windows_error_text(const ComError& error) {
    const auto code = fmt::format("0x{:08X}", error.hresult);
    const auto message = trim_white_space(error.message);
    // Some errors carry no message or only white space; the code then stands alone, without empty
    // brackets.
    if (message.empty()) {
        return code;
    }
    return fmt::format("{} ({})", message, code);
}

std::string expand_percent_variables(std::string_view text,
                                     const platform::VariableLookup& variables) {
    if (text.find('%') == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    std::size_t index = 0;
    // The text is cut at each percent sign, so pieces with an odd index lie behind an opening sign
    // and are looked up as names. "%A%\b.exe" gives an empty piece 0, "A" as piece 1 and "\b.exe"
    // as piece 2.
    while (true) {
        const auto end = text.find('%');
        const auto segment = text.substr(0, end);
        if (index % 2 == 0) {
            out += segment;
        } else {
            auto value = variables.get_ignoring_case(segment);
            // A name that is not set, or whose value is not valid UTF-8, is put back between
            // percent signs, so the output stays valid text and the path simply fails to match.
            if (value && is_valid_utf8(*value)) {
                out += *value;
            } else {
                out += '%';
                out += segment;
                out += '%';
            }
        }
        // The last piece has no percent sign after it; substr has already taken all the remaining
        // text, so the loop ends only after handling it.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
        ++index;
    }
    return out;
}

ComResult<std::vector<ExeFirewallRule>> firewall_rules_for_exe(
    platform::FirewallRules& rules, std::string_view exe_path,
    const platform::VariableLookup& variables) {
    const std::string lower_exe = to_lower_full(exe_path);
    auto enumerator = rules.enumerate();
    if (!enumerator) {
        return fail(enumerator.error());
    }
    if (!*enumerator) {
        return fail(unspecified_error());
    }
    std::vector<ExeFirewallRule> found;
    while (auto element = (*enumerator)->next()) {
        // An element without a rule object is passed over, and the enumeration goes on.
        if (!element->rule) {
            continue;
        }
        auto direction = element->rule->direction();
        if (!direction) {
            return fail(direction.error());
        }
        // The direction is tested first, so the application path of an outbound rule is never
        // read. An unreadable direction ends the search with an error, while an unreadable path
        // only means that the rule is not ours.
        if (*direction != platform::kDirectionIn ||
            !names_exe(*element->rule, lower_exe, variables)) {
            continue;
        }
        // The rule is moved out of the element here, so the element must not be used afterwards.
        // The result keeps it alive for a later rename.
        auto rule = read_rule(std::move(element->rule));
        if (!rule) {
            return fail(rule.error());
        }
        found.push_back(std::move(*rule));
    }
    return found;
}

FirewallState read_firewall_state(const FirewallAccess& access) {
    auto exe = exe_path_text(*access.executable);
    // Without the program's own path no rule can be matched, so the answer is unknown, not
    // blocked.
    if (!exe) {
        return FirewallState::unknown;
    }
    auto state = read_state(access, *exe);
    if (!state) {
        log::warn(log_target::firewall, "firewall state unreadable",
                  {log::display("error", windows_error_text(state.error()))});
        return FirewallState::unknown;
    }
    return *state;
}

Result<void, FirewallHelperError> add_firewall_rule(const FirewallAccess& access,
                                                    std::string_view description) {
    if (auto done = replace_rules(access, description); !done) {
        // The cancelled code marks a declined authorization, which callers must be able to tell
        // from a failure. The text is filled in for both kinds.
        const auto kind = done.error().hresult == platform::kErrorCancelled
                              ? FirewallHelperError::Kind::cancelled
                              : FirewallHelperError::Kind::failed;
        return fail(FirewallHelperError{kind, windows_error_text(done.error())});
    }
    return {};
}

}  // namespace marvolin::desktop
