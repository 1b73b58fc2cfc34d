/*
 * Presents firewalld, reached over D-Bus, as profiles and rules: each zone serving an active
 * interface becomes a profile bit, and the service's open TCP port in a zone becomes an allow rule
 * for this program. create_policy opens a bus connection and picks the policy for a running
 * firewalld or the one for none. The policy reads the zones once and gives a copy to PortRules.
 * There the order is enumerate, remove, add: remove finds only rules that enumerate listed, and
 * add closes the zones that remove marked. The environment lookup at the end stands apart from all
 * this.
 */
#include "platform/linux/firewalld.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/network_interfaces.hpp"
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
constexpr std::string_view kAcceptTarget = "ACCEPT";
constexpr std::string_view kRuleName = "Marvolin";
// Profiles are bits of a signed 32-bit set: zones past the 31st share the last bit.
constexpr std::size_t kLastProfileBit = 30;
// A change may wait for the user at the password prompt.
constexpr int kInteractiveCallMs = 120'000;
// GDBus's own timeout for a call given none.
constexpr std::chrono::milliseconds kDefaultCallLimit{25'000};

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

using Connection = std::shared_ptr<GDBusConnection>;

// The policy and its rule collections share the connection; when the last holder goes, it is
// closed first and then its reference is dropped.
Connection own_connection(GDBusConnection* c) {
    return Connection(c, [](GDBusConnection* p) {
        g_dbus_connection_close_sync(p, nullptr, nullptr);
        g_object_unref(p);
    });
}

// The connection of one use and the deadline its calls share.
struct Bus {
    Connection connection;
    std::optional<CallDeadline> deadline;
};

// Takes ownership of the error and frees it. A refused authorization becomes kErrorCancelled and
// takes precedence over access denied; what matches neither stays kErrorFail.
ComError com_error(GError* e) {
    std::uint32_t code = kErrorFail;
    if (g_dbus_error_is_remote_error(e)) {
        // The remote name must be read before the strip below, which cuts the prefix carrying that
        // name out of the message.
        gchar* name = g_dbus_error_get_remote_error(e);
        if (name != nullptr && is_refused_authorization(name)) {
            code = kErrorCancelled;
        }
        g_free(name);
    }
    if (code == kErrorFail && g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED)) {
        code = kErrorAccessDenied;
    }
    g_dbus_error_strip_remote_error(e);
    ComError out{code, e->message ? e->message : ""};
    g_error_free(e);
    return out;
}

// Whether a call may make the system ask the user for authorization. It also selects the longer
// time limit.
enum class Ask { no, user };

// The timeout of a call in ms (-1: GDBus's default): what is left of the deadline, for a
// call that does not ask the user no more than the default. None once the deadline passed.
std::optional<int> call_timeout_ms(const Bus& bus, Ask ask) {
    // Without a deadline an asking call gets 120000 ms and others -1. With 40 seconds left of a
    // deadline, an asking call gets 40000 ms and others 25000; the interactive limit plays no part
    // then.
    if (!bus.deadline) {
        return ask == Ask::user ? kInteractiveCallMs : -1;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        bus.deadline->at - bus.deadline->clock->monotonic_now());
    if (ask == Ask::no) {
        left = std::min(left, kDefaultCallLimit);
    }
    // A remainder under one millisecond is cast to zero and counts as passed. A negative number
    // must not go on to GDBus, where -1 would mean the default timeout instead of no time.
    if (left <= std::chrono::milliseconds::zero()) {
        return std::nullopt;
    }
    return static_cast<int>(left.count());
}

// Takes PARAMS (floating) in every case.
ComResult<Variant> call(const Bus& bus, const char* bus_name, const char* path,
                        const char* interface, const char* method, GVariant* params,
                        const char* reply_type, Ask ask = Ask::no) {
    const auto timeout = call_timeout_ms(bus, ask);
    if (!timeout) {
        if (params != nullptr) {
            // GDBus would have consumed the floating parameters, but no call is made here, so they
            // are sunk and released by hand.
            g_variant_unref(g_variant_ref_sink(params));
        }
        return fail(ComError{kErrorFail, std::string("no time left to call ") + method});
    }
    GError* e = nullptr;
    // GDBus checks the reply against reply_type and turns a mismatch into an error. The helpers
    // that unpack replies rely on this and do not check the type again.
    GVariant* reply = g_dbus_connection_call_sync(
        bus.connection.get(), bus_name, path, interface, method, params, G_VARIANT_TYPE(reply_type),
        ask == Ask::user ? G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION
                         : G_DBUS_CALL_FLAGS_NONE,
        *timeout, nullptr, &e);
    if (reply == nullptr) {
        return fail(com_error(e));
    }
    return Variant(reply);
}

ComResult<Variant> firewalld(const Bus& c, const char* path, const char* interface,
                             const char* method, GVariant* params, const char* reply_type,
                             Ask ask = Ask::no) {
    return call(c, kFirewalldName.data(), path, interface, method, params, reply_type, ask);
}

bool first_bool(const Variant& v) {
    gboolean b = FALSE;
    g_variant_get(v.get(), "(b)", &b);
    return b != FALSE;
}

// The text of a reply of one string ("(s)") or one object path ("(o)").
std::string first_string(const Variant& v) {
    const gchar* s = nullptr;
    // The & formats lend a pointer into the variant instead of copying, so the text is copied into
    // the returned string while the variant still lives. The format has to match the type, hence
    // the choice between the two.
    g_variant_get_child(v.get(), 0,
                        g_variant_is_of_type(v.get(), G_VARIANT_TYPE("(o)")) ? "&o" : "&s", &s);
    return s ? s : "";
}

// The text under KEY of a reply of one dictionary ("(a{sv})"); empty when it has none.
std::string dictionary_text(const Variant& v, const char* key) {
    // Both lookups return references of their own, which the two owners release. A value that is
    // not a string is treated like a missing key and gives empty text.
    Variant dict(g_variant_get_child_value(v.get(), 0));
    Variant value(g_variant_lookup_value(dict.get(), key, G_VARIANT_TYPE_STRING));
    return value ? g_variant_get_string(value.get(), nullptr) : "";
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
        // Storing in memory cannot be refused, so the setters built on this report success.
        field = std::move(value);
        return {};
    }

    std::string name_;
    std::string description_;
    std::string application_;
    // With these defaults an untouched rule is an enabled inbound allow rule for all profiles,
    // which add accepts as it is.
    std::int32_t direction_ = kDirectionIn;
    bool enabled_ = true;
    std::int32_t action_ = kActionAllow;
    std::int32_t profiles_ = kProfileAll;
    std::int32_t protocol_ = kProtocolAny;
};

class ListEnumerator final : public FirewallRuleEnumerator {
public:
    // Shares ownership of the rules, so the walk stays valid when the collection forgets them.
    // Each element it yields carries a rule.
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

// A zone as one profile: the zones serving the active interfaces, one bit each.
struct Zone {
    std::string name;
    // A single bit: 1 for the first zone, 2 for the second, 4 for the third.
    std::int32_t profile = 0;
    bool accepts_all = false;  // target ACCEPT: the firewall lets everything in
};

// The rules of the zones as far as they concern the service's port.
class PortRules final : public FirewallRules {
public:
    // The port is kept as text because firewalld's port methods take it as a string.
    PortRules(Bus c, std::vector<Zone> zones, std::uint16_t port, std::string exe)
        : c_(std::move(c)),
          zones_(std::move(zones)),
          port_(std::to_string(port)),
          exe_(std::move(exe)) {}

    ComResult<std::unique_ptr<FirewallRuleEnumerator>> enumerate() override {
        // Each enumeration starts its list afresh, but zones already marked by remove stay marked
        // for the next add.
        listed_.clear();
        std::vector<std::shared_ptr<MemoryRule>> rules;
        for (const auto& zone : zones_) {
            auto open = runtime_open(zone);
            if (!open) {
                return fail(open.error());
            }
            if (!*open) {
                continue;
            }
            auto rule = std::make_shared<MemoryRule>();
            // The rules of all zones bear the same name. With the port open in two zones there are
            // two such rules, and it takes two calls of remove to mark both zones.
            rule->set_name(kRuleName);
            rule->set_application_name(exe_);
            rule->set_protocol(kProtocolTcp);
            rule->set_profiles(zone.profile);
            // The pointer leads into zones_, which must therefore not change once the collection
            // is built.
            listed_.push_back({rule, &zone});
            rules.push_back(std::move(rule));
        }
        return std::make_unique<ListEnumerator>(std::move(rules));
    }

    // Opens the port in the rule's zones first and only then closes it where a removed rule
    // was and the new one is not, so a failure half way never leaves an open zone closed.
    ComResult<void> add(const FirewallRule& rule) override {
        // A direction or action that cannot be read falls back to a value that fails this test, so
        // such a rule is refused rather than taken for an allow rule.
        const bool inbound_allow = rule.direction().value_or(0) == kDirectionIn &&
                                   rule.action().value_or(kActionBlock) == kActionAllow;
        if (!inbound_allow) {
            return fail(ComError{kErrorNotImplemented, "only inbound allow rules can be added"});
        }
        const std::int32_t profiles = rule.profiles().value_or(0);
        for (const auto& zone : zones_) {
            // With zone bits 1, 2 and 4 and a rule for profiles 5, the first and third zones are
            // opened. A zone that accepts everything needs no port opened.
            if ((zone.profile & profiles) == 0 || zone.accepts_all) {
                continue;
            }
            if (auto opened = set_port(zone, true); !opened) {
                return opened;
            }
        }
        while (!removed_.empty()) {
            const Zone& zone = *removed_.back();
            // A removed zone that the new rule covers as well was handled by the loop above and
            // stays open. For a rule with profiles 5, a removed zone with bit 2 is closed.
            if ((zone.profile & profiles) == 0) {
                if (auto closed = set_port(zone, false); !closed) {
                    return closed;
                }
            }
            // Dropped only once its closing succeeded, so after a failure the zone is still marked
            // and the next add tries it again.
            removed_.pop_back();
        }
        return {};
    }

    // Only marks the zone: closing waits for the rule that replaces this one (see add).
    ComResult<void> remove(std::string_view name) override {
        // Looks only among rules from the last enumerate. A name that is not there changes nothing
        // and still counts as success.
        auto it = std::find_if(listed_.begin(), listed_.end(), [&](const Listed& l) {
            return l.rule->name().value_or("") == name;
        });
        if (it != listed_.end()) {
            removed_.push_back(it->zone);
            // The entry goes so that the next remove of the same name reaches the next zone. The
            // marked pointer stays good, as it leads into zones_ and not into this list.
            listed_.erase(it);
        }
        return {};
    }

private:
    struct Listed {
        std::shared_ptr<MemoryRule> rule;
        const Zone* zone;
    };

    // Asks about the run-time state only, and without prompting the user; set_port looks up the
    // permanent state separately.
    ComResult<bool> runtime_open(const Zone& zone) {
        auto r = firewalld(c_, kPath, kZoneInterface, "queryPort",
                           g_variant_new("(sss)", zone.name.c_str(), port_.c_str(), kTcp), "(b)");
        if (!r) {
            return fail(r.error());
        }
        return first_bool(*r);
    }

    // Opens or closes the port at run time and in the permanent configuration, each only where
    // it is not so already.
    ComResult<void> set_port(const Zone& zone, bool open) {
        // The run-time change comes first and is not undone if the permanent one fails. Calling
        // again then finds the first part done and goes on with the second, without asking for
        // that first change again.
        const char* name = zone.name.c_str();
        auto now = runtime_open(zone);
        if (!now) {
            return fail(now.error());
        }
        if (*now != open) {
            // The last argument of addPort is firewalld's timeout in seconds; 0 means the opening
            // does not expire by itself. The run-time methods answer with the zone's name, unlike
            // the permanent ones below, which return nothing.
            auto r = open ? firewalld(c_, kPath, kZoneInterface, "addPort",
                                      g_variant_new("(sssi)", name, port_.c_str(), kTcp, 0), "(s)",
                                      Ask::user)
                          : firewalld(c_, kPath, kZoneInterface, "removePort",
                                      g_variant_new("(sss)", name, port_.c_str(), kTcp), "(s)",
                                      Ask::user);
            if (!r) {
                return fail(r.error());
            }
        }
        // In the permanent configuration a zone is an object of its own, so its path has to be
        // fetched before its port can be queried or changed.
        auto config = firewalld(c_, kConfigPath, kConfigInterface, "getZoneByName",
                                g_variant_new("(s)", name), "(o)");
        if (!config) {
            return fail(config.error());
        }
        const std::string config_path = first_string(*config);
        auto kept = firewalld(c_, config_path.c_str(), kConfigZoneInterface, "queryPort",
                              g_variant_new("(ss)", port_.c_str(), kTcp), "(b)");
        if (!kept) {
            return fail(kept.error());
        }
        // The permanent state can differ from the run-time one, so it is compared by itself; this
        // also spares the user a prompt for a change that is not needed.
        if (first_bool(*kept) == open) {
            return {};
        }
        auto changed = firewalld(c_, config_path.c_str(), kConfigZoneInterface,
                                 open ? "addPort" : "removePort",
                                 g_variant_new("(ss)", port_.c_str(), kTcp), "()", Ask::user);
        if (!changed) {
            return fail(changed.error());
        }
        return {};
    }

    Bus c_;
    std::vector<Zone> zones_;
    std::string port_;
    std::string exe_;
    std::vector<Listed> listed_;
    std::vector<const Zone*> removed_;  // zones of removed rules, closed by the next add
};

class FirewalldPolicy final : public FirewallPolicy {
public:
    FirewalldPolicy(Bus c, std::uint16_t port, std::string exe, std::vector<std::string> interfaces)
        : c_(std::move(c)), port_(port), exe_(std::move(exe)), interfaces_(std::move(interfaces)) {}

    ComResult<std::int32_t> current_profile_types() override {
        // The this-> is needed because the new local variable hides the method of the same name.
        auto zones = this->zones();
        if (!zones) {
            return fail(zones.error());
        }
        std::int32_t active = 0;
        for (const auto& zone : **zones) {
            // Zones with bits 1, 2 and 4 together give 7.
            active |= zone.profile;
        }
        return active;
    }
    ComResult<bool> firewall_enabled(std::int32_t profile) override {
        auto zones = this->zones();
        if (!zones) {
            return fail(zones.error());
        }
        // A profile shared by several zones filters when any of them does.
        return std::any_of((*zones)->begin(), (*zones)->end(), [&](const Zone& z) {
            // A zone whose target accepts everything counts as a firewall switched off, and a
            // profile that matches no zone gives false.
            return (z.profile & profile) != 0 && !z.accepts_all;
        });
    }
    ComResult<std::shared_ptr<FirewallRules>> rules() override {
        auto zones = this->zones();
        if (!zones) {
            return fail(zones.error());
        }
        // The collection gets its own copy of the zones and a share of the connection, so it can
        // outlive this policy.
        return std::make_shared<PortRules>(c_, **zones, port_, exe_);
    }
    ComResult<std::unique_ptr<FirewallRule>> create_rule() override {
        return std::make_unique<MemoryRule>();
    }

private:
    ComResult<std::string> default_zone() {
        auto zone = firewalld(c_, kPath, kZoneInterface, "getDefaultZone", nullptr, "(s)");
        // Any failure leads to the second try, not just an unknown method. If that fails too, its
        // error is the one reported.
        if (!zone) {
            // Older firewalld keeps the call on its main interface.
            zone = firewalld(c_, kPath, kMainInterface, "getDefaultZone", nullptr, "(s)");
        }
        if (!zone) {
            return fail(zone.error());
        }
        return first_string(*zone);
    }

    // The zones of the active interfaces, each once, in the order first met; read once per
    // policy.
    ComResult<const std::vector<Zone>*> zones() {
        // The returned pointer leads into this policy and is valid only as long as the policy
        // lives.
        if (zones_) {
            return &*zones_;
        }
        // Read before any interface is looked at, so a failure here ends the reading even if no
        // interface would have needed the default zone.
        auto fallback = default_zone();
        if (!fallback) {
            return fail(fallback.error());
        }
        std::vector<std::string> names;
        for (const auto& interface : interfaces_) {
            auto zone = firewalld(c_, kPath, kZoneInterface, "getZoneOfInterface",
                                  g_variant_new("(s)", interface.c_str()), "(s)");
            if (!zone) {
                return fail(zone.error());
            }
            std::string name = first_string(*zone);
            // An interface that firewalld has bound to no zone comes back with an empty name; the
            // default zone applies to it.
            names.push_back(name.empty() ? *fallback : std::move(name));
        }
        // With no active interface the default zone stands alone, so the finished list has at
        // least one zone.
        if (names.empty()) {
            names.push_back(*fallback);
        }
        std::vector<Zone> zones;
        for (auto& name : names) {
            // Two interfaces in the same zone make one profile, not two.
            if (std::any_of(zones.begin(), zones.end(),
                            [&](const Zone& z) { return z.name == name; })) {
                continue;
            }
            auto settings = firewalld(c_, kPath, kZoneInterface, "getZoneSettings2",
                                      g_variant_new("(s)", name.c_str()), "(a{sv})");
            if (!settings) {
                return fail(settings.error());
            }
            // The count before the insertion is the bit number: the first zone gets 1 << 0 = 1,
            // the third 1 << 2 = 4. From the 31st on it stays at 1 << 30, the highest bit below
            // the sign.
            const auto bit = std::min(zones.size(), kLastProfileBit);
            const bool accepts_all = dictionary_text(*settings, "target") == kAcceptTarget;
            zones.push_back(Zone{std::move(name), std::int32_t{1} << bit, accepts_all});
        }
        // Stored only when complete, so after a failed reading the next call starts over.
        zones_ = std::move(zones);
        return &*zones_;
    }

    Bus c_;
    std::uint16_t port_;
    std::string exe_;
    std::vector<std::string> interfaces_;
    std::optional<std::vector<Zone>> zones_;
};

// The collection when there is no firewall to talk to: nothing is listed, removing succeeds
// without effect, and adding fails because no service could take the rule.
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

// Stands in when the system bus cannot be reached or firewalld is not running. It reports all
// three profiles as active, 1 | 2 | 4 = 7, and the firewall as off in each.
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
    // Both flags are needed: one makes this side authenticate as a client, the other registers
    // with the message bus so that calls to named services can be routed.
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return c ? own_connection(c) : nullptr;
}

// Asks the bus itself, since a call to firewalld could start the service where it is set up for
// activation. A failed query counts as not running.
bool firewalld_runs(const Bus& c) {
    auto owned = call(c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "NameHasOwner", g_variant_new("(s)", kFirewalldName.data()), "(b)");
    return owned && first_bool(*owned);
}

}  // namespace

bool is_refused_authorization(std::string_view dbus_error_name) {
    // Older firewalld raises python-slip's error, whose name goes on with the polkit action.
    constexpr std::string_view kSlipPrefix =
        "org.fedoraproject.slip.dbus.service.PolKit.NotAuthorizedException";
    return dbus_error_name == "org.fedoraproject.FirewallD1.NotAuthorizedException" ||
           dbus_error_name.starts_with(kSlipPrefix);
}

std::vector<std::string> active_interfaces() {
    std::vector<std::string> names;
    // A failure to list addresses gives an empty result, which makes the policy fall back to the
    // default zone.
    auto addresses = list_interface_addresses();
    if (!addresses) {
        return names;
    }
    for (const auto& entry : *addresses) {
        // The filter takes a list, so each entry is passed as a span of one to learn whether that
        // very address passes. An interface with several such addresses is still named once.
        const bool reachable = !reachable_ipv4(std::span(&entry, 1)).empty();
        if (reachable && std::find(names.begin(), names.end(), entry.name) == names.end()) {
            names.push_back(entry.name);
        }
    }
    return names;
}

FirewalldFirewall::FirewalldFirewall(std::shared_ptr<const ExecutablePath> executable,
                                     std::optional<CallDeadline> deadline)
    : executable_(std::move(executable)), deadline_(std::move(deadline)) {}

ComResult<std::unique_ptr<FirewallPolicy>> FirewalldFirewall::create_policy(
    std::uint16_t service_port) const {
    Bus c{connect_system_bus(), deadline_};
    // The connection is tested first, because the query needs one to run on.
    if (!c.connection || !firewalld_runs(c)) {
        return std::make_unique<NoFirewallPolicy>();
    }
    auto exe = executable_->executable_path();
    // If the program's path cannot be found, the policy still works, but the rules it lists carry
    // an empty application name.
    return std::make_unique<FirewalldPolicy>(std::move(c), service_port,
                                             exe ? path_text_lossy(*exe) : std::string(),
                                             active_interfaces());
}

// An exact match wins even when a variable differing only in case comes earlier; otherwise the
// first such variable counts. With Path=a before PATH=b, asking for PATH gives b and asking for
// path gives a.
std::optional<std::string> EnvironVariableLookup::get_ignoring_case(std::string_view name) const {
    std::optional<std::string> folded;
    const std::string lower = to_lower_full(name);
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        const std::string_view entry(*e);
        // Splits at the first equals sign, so a value may contain more of them: A=b=c has the
        // value b=c.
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
