/*
 * Builds the Content-Security-Policy header of a page together with the page text that matches it.
 * build_page_policy swaps each placeholder for a nonce and remembers the nonce by kind, then
 * parses the configured policy into directives, extends script-src and style-src with those nonces
 * and the given hashes, and writes the list back as text. The text pass has to come first, because
 * the header must name exactly the nonces that went into the body.
 */
#include "assets/page_policy.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "support/unicode.hpp"

namespace marvolin::desktop {

namespace {

struct Directive {
    std::string name;
    std::vector<std::string> sources;
};

std::vector<Directive> parse_policy(std::string_view policy) {
    std::vector<Directive> directives;
    while (!policy.empty()) {
        // find gives npos behind the last ";", and the minimum turns that into the rest of the
        // text.
        const std::size_t end = std::min(policy.find(';'), policy.size());
        const auto words = split_white_space(policy.substr(0, end));
        // Blank stretches yield no words and are dropped: in "a ;; b" the second round finds ";"
        // at 0 and adds nothing.
        if (!words.empty()) {
            directives.push_back({std::string(words.front()), {words.begin() + 1, words.end()}});
        }
        // Without a closing ";" end equals the size, and end + 1 would reach past the text, which
        // remove_prefix does not allow.
        policy.remove_prefix(std::min(end + 1, policy.size()));
    }
    return directives;
}

std::string write_policy(const std::vector<Directive>& directives) {
    std::string out;
    for (const Directive& d : directives) {
        if (!out.empty()) {
            out += "; ";
        }
        out += d.name;
        for (const std::string& source : d.sources) {
            out += ' ';
            out += source;
        }
    }
    return out;
}

// Adds the nonces and hashes of one kind to DIRECTIVE, creating it when the policy lacks it.
// With neither, the directive stays as configured.
void extend_directive(std::vector<Directive>& directives, std::string_view name,
                      const std::vector<std::uint64_t>& nonces, std::span<const PageHash> hashes,
                      HashKind kind) {
    std::vector<std::string> added;
    for (const std::uint64_t n : nonces) {
        added.push_back("'nonce-" + std::to_string(n) + "'");
    }
    for (const PageHash& h : hashes) {
        if (h.kind == kind) {
            added.push_back(h.source);
        }
    }
    // Leaving early keeps a configured 'none' intact. It also keeps 'unsafe-inline' effective in
    // style-src, since browsers ignore that keyword once the directive holds a nonce or hash.
    if (added.empty()) {
        return;
    }
    auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) {
        return equal_ignoring_ascii_case(d.name, name);
    });
    if (it == directives.end()) {
        directives.push_back({std::string(name), {}});
        // push_back may move the elements, so the iterator is taken anew.
        it = directives.end() - 1;
    }
    auto& sources = it->sources;
    // A directive created here replaces default-src for its kind of resource, so without 'self'
    // the page's own files would be refused.
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) {
        sources.push_back("'self'");
    }
    sources.insert(sources.end(), added.begin(), added.end());
}

}  // namespace

std::uint64_t os_random_nonce() {
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on behind the bytes already filled.
    while (filled < sizeof value) {
        const ssize_t n = getrandom(bytes + filled, sizeof value - filled, 0);
        if (n > 0) {
            filled += static_cast<std::size_t>(n);
        } else if (errno != EINTR) {
            // getrandom without flags only fails for lack of the call itself; a nonce that is
            // not random would silently weaken the policy, so stop here.
            std::abort();
        }
    }
    return value;
}

PagePolicy build_page_policy(std::string_view configured_policy, std::string_view page_text,
                             std::span<const PageHash> hashes, const NonceSource& nonce) {
    PagePolicy result;
    std::vector<std::uint64_t> script_nonces;
    std::vector<std::uint64_t> style_nonces;
    result.body.reserve(page_text.size());
    for (;;) {
        const std::size_t script_at = page_text.find(kScriptNoncePlaceholder);
        const std::size_t style_at = page_text.find(kStyleNoncePlaceholder);
        // npos is the largest value, so the minimum is the nearer placeholder, and npos only when
        // neither is left.
        const std::size_t at = std::min(script_at, style_at);
        if (at == std::string_view::npos) {
            break;
        }
        const bool is_script = at == script_at;
        const std::uint64_t n = nonce();
        (is_script ? script_nonces : style_nonces).push_back(n);
        result.body.append(page_text.substr(0, at));
        result.body += std::to_string(n);
        // Drops the text up to and including the placeholder, so the next search starts behind it
        // and inserted digits are not searched again.
        page_text.remove_prefix(
            at + (is_script ? kScriptNoncePlaceholder.size() : kStyleNoncePlaceholder.size()));
    }
    result.body.append(page_text);

    auto directives = parse_policy(configured_policy);
    extend_directive(directives, "script-src", script_nonces, hashes, HashKind::script);
    extend_directive(directives, "style-src", style_nonces, hashes, HashKind::style);
    result.header = write_policy(directives);
    return result;
}

}  // namespace marvolin::desktop
