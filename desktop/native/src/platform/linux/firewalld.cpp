#include "platform/linux/firewalld.hpp"

#include <gio/gio.h>
#include <pwd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <vector>

#include "config.hpp"
#include "support/path.hpp"
#include "support/unicode.hpp"

extern char** environ;

namespace marvolin::desktop::platform::linux_os {

namespace {

constexpr const char* kPath = "/org/fedoraproject/FirewallD1";
constexpr const char* kConfigPath = "/org/fedoraproject/FirewallD1/config";
constexpr const char* kMainInterface = "org.fedoraproject.FirewallD1";
constexpr const char* kZoneInterface = "org.fedoraproject.FirewallD1.zone";
constexpr const char* kConfigInterface = "org.fedoraproject.FirewallD1.config";
constexpr const char* kConfigZoneInterface = "org.fedoraproject.FirewallD1.config.zone";
constexpr const char* kTcp = "tcp";

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

using Connection = std::shared_ptr<GDBusConnection>;

Connection own_connection(GDBusConnection* c) {
    return Connection(c, [](GDBusConnection* p) {
        g_dbus_connection_close_sync(p, nullptr, nullptr);
        g_object_unref(p);
    });
}

ComError com_error(GError* e) {
    const bool denied =
        g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED) ||
        g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_AUTH_FAILED) ||
        (g_dbus_error_is_remote_error(e) &&
         std::string_view(g_dbus_error_get_remote_error(e) ? g_dbus_error_get_remote_error(e) : "")
                 .find("NotAuthorized") != std::string_view::npos);
    g_dbus_error_strip_remote_error(e);
    ComError out{denied ? kErrorAccessDenied : kErrorFail, e->message ? e->message : ""};
    g_error_free(e);
    return out;
}

ComResult<Variant> call(GDBusConnection* c, const char* bus_name, const char* path,
                        const char* interface, const char* method, GVariant* params,
                        const char* reply_type, bool interactive = false) {
    GError* e = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        c, bus_name, path, interface, method, params, G_VARIANT_TYPE(reply_type),
        interactive ? G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION : G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &e);
    if (reply == nullptr) {
        return fail(com_error(e));
    }
    return Variant(reply);
}

ComResult<Variant> firewalld(GDBusConnection* c, const char* path, const char* interface,
                             const char* method, GVariant* params, const char* reply_type,
                             bool interactive = false) {
    return call(c, kFirewalldName.data(), path, interface, method, params, reply_type, interactive);
}

bool first_bool(const Variant& v) {
    gboolean b = FALSE;
    g_variant_get(v.get(), "(b)", &b);
    return b != FALSE;
}

// The text of a reply of one string ("(s)") or one object path ("(o)").
std::string first_string(const Variant& v) {
    const gchar* s = nullptr;
    g_variant_get_child(v.get(), 0,
                        g_variant_is_of_type(v.get(), G_VARIANT_TYPE("(o)")) ? "&o" : "&s", &s);
    return s ? s : "";
}

// A rule held in memory: the one new rules are made as, and the port rule firewalld shows.
class MemoryRule final : public FirewallRule {
public:
    ComResult<std::string> name() const override { return name_; }
    ComResult<std::string> application_name() const override { return application_; }
    ComResult<std::int32_t> direction() const override { return direction_; }
    ComResult<bool> enabled() const override { return enabled_; }
    ComResult<std::int32_t> action() const override { return action_; }
    ComResult<std::int32_t> profiles() const override { return profiles_; }
    ComResult<std::int32_t> protocol() const override { return protocol_; }

    ComResult<void> set_name(std::string_view v) override { return assign(name_, std::string(v)); }
    ComResult<void> set_description(std::string_view v) override {
        return assign(description_, std::string(v));
    }
    ComResult<void> set_application_name(std::string_view v) override {
        return assign(application_, std::string(v));
    }
    ComResult<void> set_protocol(std::int32_t v) override { return assign(protocol_, v); }
    ComResult<void> set_direction(std::int32_t v) override { return assign(direction_, v); }
    ComResult<void> set_profiles(std::int32_t v) override { return assign(profiles_, v); }
    ComResult<void> set_action(std::int32_t v) override { return assign(action_, v); }
    ComResult<void> set_enabled(bool v) override { return assign(enabled_, v); }

private:
    template <class T>
    static ComResult<void> assign(T& field, T value) {
        field = std::move(value);
        return {};
    }

    std::string name_;
    std::string description_;
    std::string application_;
    std::int32_t direction_ = kDirectionIn;
    bool enabled_ = true;
    std::int32_t action_ = kActionAllow;
    std::int32_t profiles_ = kProfileAll;
    std::int32_t protocol_ = kProtocolAny;
};

class ListEnumerator final : public FirewallRuleEnumerator {
public:
    explicit ListEnumerator(std::vector<std::shared_ptr<MemoryRule>> rules)
        : rules_(std::move(rules)) {}
    std::optional<FirewallElement> next() override {
        if (at_ >= rules_.size()) {
            return std::nullopt;
        }
        return FirewallElement{rules_[at_++]};
    }

private:
    std::vector<std::shared_ptr<MemoryRule>> rules_;
    std::size_t at_ = 0;
};

// The default zone's rules as far as they concern the service's port.
class PortRules final : public FirewallRules {
public:
    PortRules(Connection c, std::string zone, std::uint16_t port, std::string exe)
        : c_(std::move(c)),
          zone_(std::move(zone)),
          port_(std::to_string(port)),
          exe_(std::move(exe)) {}

    ComResult<std::unique_ptr<FirewallRuleEnumerator>> enumerate() override {
        auto open = runtime_open();
        if (!open) {
            return fail(open.error());
        }
        listed_.clear();
        if (*open) {
            auto rule = std::make_shared<MemoryRule>();
            rule->set_name(kFirewalldRuleName);
            rule->set_application_name(exe_);
            rule->set_protocol(kProtocolTcp);
            listed_.push_back(std::move(rule));
        }
        return std::make_unique<ListEnumerator>(listed_);
    }

    ComResult<void> add(const FirewallRule& rule) override {
        const bool inbound_allow = rule.direction().value_or(0) == kDirectionIn &&
                                   rule.action().value_or(kActionBlock) == kActionAllow;
        if (!inbound_allow) {
            return fail(ComError{kErrorNotImplemented, "only inbound allow rules can be added"});
        }
        return set_port(true);
    }

    ComResult<void> remove(std::string_view name) override {
        auto it = std::find_if(listed_.begin(), listed_.end(),
                               [&](const auto& r) { return r->name().value_or("") == name; });
        if (it == listed_.end()) {
            return {};
        }
        if (auto closed = set_port(false); !closed) {
            return closed;
        }
        listed_.erase(it);
        return {};
    }

    static constexpr std::string_view kFirewalldRuleName = "Marvolin";

private:
    ComResult<bool> runtime_open() {
        auto r = firewalld(c_.get(), kPath, kZoneInterface, "queryPort",
                           g_variant_new("(sss)", zone_.c_str(), port_.c_str(), kTcp), "(b)");
        if (!r) {
            return fail(r.error());
        }
        return first_bool(*r);
    }

    // Opens or closes the port at run time and in the permanent configuration, each only where
    // it is not so already.
    ComResult<void> set_port(bool open) {
        auto now = runtime_open();
        if (!now) {
            return fail(now.error());
        }
        if (*now != open) {
            auto r = open
                         ? firewalld(c_.get(), kPath, kZoneInterface, "addPort",
                                     g_variant_new("(sssi)", zone_.c_str(), port_.c_str(), kTcp, 0),
                                     "(s)", true)
                         : firewalld(c_.get(), kPath, kZoneInterface, "removePort",
                                     g_variant_new("(sss)", zone_.c_str(), port_.c_str(), kTcp),
                                     "(s)", true);
            if (!r) {
                return fail(r.error());
            }
        }
        auto zone = firewalld(c_.get(), kConfigPath, kConfigInterface, "getZoneByName",
                              g_variant_new("(s)", zone_.c_str()), "(o)");
        if (!zone) {
            return fail(zone.error());
        }
        const std::string zone_path = first_string(*zone);
        auto kept = firewalld(c_.get(), zone_path.c_str(), kConfigZoneInterface, "queryPort",
                              g_variant_new("(ss)", port_.c_str(), kTcp), "(b)");
        if (!kept) {
            return fail(kept.error());
        }
        if (first_bool(*kept) == open) {
            return {};
        }
        auto changed = firewalld(c_.get(), zone_path.c_str(), kConfigZoneInterface,
                                 open ? "addPort" : "removePort",
                                 g_variant_new("(ss)", port_.c_str(), kTcp), "()", true);
        if (!changed) {
            return fail(changed.error());
        }
        return {};
    }

    Connection c_;
    std::string zone_;
    std::string port_;
    std::string exe_;
    std::vector<std::shared_ptr<MemoryRule>> listed_;
};

class FirewalldPolicy final : public FirewallPolicy {
public:
    FirewalldPolicy(Connection c, std::uint16_t port, std::string exe)
        : c_(std::move(c)), port_(port), exe_(std::move(exe)) {}

    ComResult<std::int32_t> current_profile_types() override {
        return kProfileDomain | kProfilePrivate | kProfilePublic;
    }
    ComResult<bool> firewall_enabled(std::int32_t) override { return true; }
    ComResult<std::shared_ptr<FirewallRules>> rules() override {
        auto zone = firewalld(c_.get(), kPath, kZoneInterface, "getDefaultZone", nullptr, "(s)");
        if (!zone) {
            // Older firewalld keeps the call on its main interface.
            zone = firewalld(c_.get(), kPath, kMainInterface, "getDefaultZone", nullptr, "(s)");
        }
        if (!zone) {
            return fail(zone.error());
        }
        return std::make_shared<PortRules>(c_, first_string(*zone), port_, exe_);
    }
    ComResult<std::unique_ptr<FirewallRule>> create_rule() override {
        return std::make_unique<MemoryRule>();
    }

private:
    Connection c_;
    std::uint16_t port_;
    std::string exe_;
};

class EmptyRules final : public FirewallRules {
public:
    ComResult<std::unique_ptr<FirewallRuleEnumerator>> enumerate() override {
        return std::make_unique<ListEnumerator>(std::vector<std::shared_ptr<MemoryRule>>{});
    }
    ComResult<void> add(const FirewallRule&) override {
        return fail(ComError{kErrorServiceNotActive, "The service has not been started."});
    }
    ComResult<void> remove(std::string_view) override { return {}; }
};

class NoFirewallPolicy final : public FirewallPolicy {
public:
    ComResult<std::int32_t> current_profile_types() override {
        return kProfileDomain | kProfilePrivate | kProfilePublic;
    }
    ComResult<bool> firewall_enabled(std::int32_t) override { return false; }
    ComResult<std::shared_ptr<FirewallRules>> rules() override {
        return std::make_shared<EmptyRules>();
    }
    ComResult<std::unique_ptr<FirewallRule>> create_rule() override {
        return std::make_unique<MemoryRule>();
    }
};

// A connection of its own to the system bus, so nothing of one use outlives it.
Connection connect_system_bus() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (address == nullptr) {
        return nullptr;
    }
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return c ? own_connection(c) : nullptr;
}

bool firewalld_runs(GDBusConnection* c) {
    auto owned = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", g_variant_new("(s)", kFirewalldName.data()), "(b)");
    return owned && first_bool(*owned);
}

}  // namespace

FirewalldFirewall::FirewalldFirewall(std::function<std::uint16_t()> port,
                                     std::shared_ptr<const ExecutablePath> executable)
    : port_(std::move(port)), executable_(std::move(executable)) {}

ComResult<std::unique_ptr<FirewallPolicy>> FirewalldFirewall::create_policy() const {
    auto c = connect_system_bus();
    if (!c || !firewalld_runs(c.get())) {
        return std::make_unique<NoFirewallPolicy>();
    }
    auto exe = executable_->executable_path();
    return std::make_unique<FirewalldPolicy>(std::move(c), port_(),
                                             exe ? path_text_lossy(*exe) : std::string());
}

std::function<std::uint16_t()> configured_port(std::filesystem::path data_dir) {
    return [data_dir = std::move(data_dir)] {
        auto config = load_config(config_path(data_dir));
        return config && *config ? (*config)->preferred_port : kDefaultPort;
    };
}

std::optional<std::filesystem::path> pkexec_caller_data_dir(
    std::optional<std::string_view> pkexec_uid) {
    if (!pkexec_uid || pkexec_uid->empty()) {
        return std::nullopt;
    }
    uid_t uid = 0;
    const char* end = pkexec_uid->data() + pkexec_uid->size();
    if (auto [at, ec] = std::from_chars(pkexec_uid->data(), end, uid);
        ec != std::errc{} || at != end) {
        return std::nullopt;
    }
    std::vector<char> buffer(16 * 1024);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(found->pw_dir) / ".config" / kDataDirName;
}

std::optional<std::string> EnvironVariableLookup::get_ignoring_case(std::string_view name) const {
    std::optional<std::string> folded;
    const std::string lower = to_lower_full(name);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos) {
            continue;
        }
        const auto key = entry.substr(0, eq);
        if (key == name) {
            return std::string(entry.substr(eq + 1));
        }
        if (!folded && to_lower_full(key) == lower) {
            folded = std::string(entry.substr(eq + 1));
        }
    }
    return folded;
}

}  // namespace marvolin::desktop::platform::linux_os
