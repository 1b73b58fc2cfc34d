// The system firewall, shaped like the Windows Firewall's object model: a policy object made
// per use, profiles with their on/off switch, and a rule collection whose enumeration may yield
// elements that are not rules. Every call can fail with an HRESULT and the system's message.
// Firewalls that know ports rather than programs see the receiving service's port.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.hpp"

namespace marvolin::desktop::platform {

inline constexpr std::int32_t kProfileDomain = 1;
inline constexpr std::int32_t kProfilePrivate = 2;
inline constexpr std::int32_t kProfilePublic = 4;
inline constexpr std::int32_t kProfileAll = 0x7FFFFFFF;
inline constexpr std::int32_t kProtocolTcp = 6;
inline constexpr std::int32_t kProtocolUdp = 17;
inline constexpr std::int32_t kProtocolAny = 256;
inline constexpr std::int32_t kDirectionIn = 1;
inline constexpr std::int32_t kDirectionOut = 2;
inline constexpr std::int32_t kActionBlock = 0;
inline constexpr std::int32_t kActionAllow = 1;

inline constexpr std::uint32_t kErrorFail = 0x80004005;          // E_FAIL
inline constexpr std::uint32_t kErrorAccessDenied = 0x80070005;  // E_ACCESSDENIED
inline constexpr std::uint32_t kErrorNotImplemented = 0x80004001;
inline constexpr std::uint32_t kErrorServiceNotActive = 0x80070426;
// The user refused or dismissed the authorization a change needs.
inline constexpr std::uint32_t kErrorCancelled = 0x800704C7;

// A failed call: its HRESULT and the system's message for it (empty when it has none).
struct ComError {
    std::uint32_t hresult = kErrorFail;
    std::string message;

    friend bool operator==(const ComError&, const ComError&) = default;
};

template <class T>
using ComResult = Result<T, ComError>;

// One rule, existing or newly made. Texts are UTF-8 with unpaired code units already replaced.
class FirewallRule {
public:
    virtual ~FirewallRule() = default;
    virtual ComResult<std::string> name() const = 0;
    virtual ComResult<std::string> application_name() const = 0;
    virtual ComResult<std::int32_t> direction() const = 0;
    virtual ComResult<bool> enabled() const = 0;
    virtual ComResult<std::int32_t> action() const = 0;
    virtual ComResult<std::int32_t> profiles() const = 0;
    virtual ComResult<std::int32_t> protocol() const = 0;

    virtual ComResult<void> set_name(std::string_view name) = 0;
    virtual ComResult<void> set_description(std::string_view text) = 0;
    virtual ComResult<void> set_application_name(std::string_view path) = 0;
    virtual ComResult<void> set_protocol(std::int32_t protocol) = 0;
    virtual ComResult<void> set_direction(std::int32_t direction) = 0;
    virtual ComResult<void> set_profiles(std::int32_t profiles) = 0;
    virtual ComResult<void> set_action(std::int32_t action) = 0;
    virtual ComResult<void> set_enabled(bool enabled) = 0;
};

// One fetched element of the enumeration; no rule when it is not one.
struct FirewallElement {
    std::shared_ptr<FirewallRule> rule;
};

class FirewallRuleEnumerator {
public:
    virtual ~FirewallRuleEnumerator() = default;
    // The next element; none when the walk is over or the fetch failed.
    virtual std::optional<FirewallElement> next() = 0;
};

class FirewallRules {
public:
    virtual ~FirewallRules() = default;
    virtual ComResult<std::unique_ptr<FirewallRuleEnumerator>> enumerate() = 0;
    virtual ComResult<void> add(const FirewallRule& rule) = 0;
    // Removes the first rule of that name.
    virtual ComResult<void> remove(std::string_view name) = 0;
};

class FirewallPolicy {
public:
    virtual ~FirewallPolicy() = default;
    // The bit set of the network profiles active now.
    virtual ComResult<std::int32_t> current_profile_types() = 0;
    virtual ComResult<bool> firewall_enabled(std::int32_t profile) = 0;
    virtual ComResult<std::shared_ptr<FirewallRules>> rules() = 0;
    // A new rule object, not yet in any collection.
    virtual ComResult<std::unique_ptr<FirewallRule>> create_rule() = 0;
};

class Firewall {
public:
    virtual ~Firewall() = default;
    // A policy object for one reading or change, for the service listening on SERVICE_PORT;
    // nothing is kept between two.
    virtual ComResult<std::unique_ptr<FirewallPolicy>> create_policy(
        std::uint16_t service_port) const = 0;
};

// Environment variables looked up as Windows does, ignoring the letter case of the name.
class VariableLookup {
public:
    virtual ~VariableLookup() = default;
    // The value's bytes, which need not be valid UTF-8; none when no variable has the name.
    virtual std::optional<std::string> get_ignoring_case(std::string_view name) const = 0;
};

}  // namespace marvolin::desktop::platform
