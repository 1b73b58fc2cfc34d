/*
 * Turns the text of a feed document into an offer, into an empty result when nothing newer is on
 * offer, or into an error message. The checks run in a fixed order: syntax, root object, version,
 * comparison with the running version, and only then the platform entry. A feed that is not newer
 * therefore gives an empty result even when it lists no package for this platform. Required texts
 * go through string_member, which reports what is missing; optional ones go through
 * optional_string.
 */
#include "update/feed.hpp"

#include "support/json_reader.hpp"

namespace marvolin::desktop::update {

namespace {

// The first match wins if a key occurs twice. The pointer reaches into OBJECT, so it must not
// outlive the parsed tree.
const json::Value* member(const json::Value& object, std::string_view key) {
    for (const auto& m : object.members) {
        if (m.key == key) {
            return &m.value;
        }
    }
    return nullptr;
}

Result<std::string, std::string> string_member(const json::Value& object, std::string_view key,
                                               std::string_view where) {
    const auto* v = member(object, key);
    if (v == nullptr || v->kind != json::Value::Kind::string) {
        return fail("invalid update feed: " + std::string(where) + " has no text \"" +
                    std::string(key) + "\"");
    }
    return v->string;
}

// A value of the wrong kind counts as absent, so "notes": 5 gives no notes instead of rejecting
// the feed.
std::optional<std::string> optional_string(const json::Value& object, std::string_view key) {
    const auto* v = member(object, key);
    if (v == nullptr || v->kind != json::Value::Kind::string) {
        return std::nullopt;
    }
    return v->string;
}

}  // namespace

Result<std::optional<OfferedUpdate>, std::string> read_feed(std::string_view document,
                                                            const SemVer& current,
                                                            std::string_view platform) {
    auto parsed = json::parse(document);
    if (!parsed) {
        return fail("invalid update feed: " + json::describe(parsed.error(), document));
    }
    const json::Value& root = *parsed;
    if (root.kind != json::Value::Kind::object) {
        return fail(std::string("invalid update feed: not an object"));
    }
    auto version = string_member(root, "version", "the document");
    if (!version) {
        return fail(version.error());
    }
    auto offered = parse_semver(*version);
    if (!offered) {
        return fail("invalid update feed: version \"" + *version + "\" is not a semantic version");
    }
    // Equal precedence is no update either. With 1.4.0 running, a feed version of 1.4.0-rc.1
    // compares lower and is not offered.
    if (compare_precedence(*offered, current) <= 0) {
        return std::optional<OfferedUpdate>{};
    }
    const auto* platforms = member(root, "platforms");
    const auto* entry = platforms != nullptr && platforms->kind == json::Value::Kind::object
                            ? member(*platforms, platform)
                            : nullptr;
    if (entry == nullptr || entry->kind != json::Value::Kind::object) {
        return fail("the update feed has no package for " + std::string(platform));
    }
    auto url = string_member(*entry, "url", platform);
    if (!url) {
        return fail(url.error());
    }
    auto signature = string_member(*entry, "signature", platform);
    if (!signature) {
        return fail(signature.error());
    }
    // Keeps the version as text, because install() parses it again and passes that text to the
    // installer.
    return std::optional<OfferedUpdate>(
        OfferedUpdate{std::move(*version), std::move(*url), std::move(*signature),
                      optional_string(root, "notes"), optional_string(root, "pub_date")});
}

}  // namespace marvolin::desktop::update
