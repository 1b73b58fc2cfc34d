/*
 * Compiles a glob into a list of tokens and matches text against that list. Each token takes
 * exactly one character, except a run, which takes zero or more, and compiling never leaves two
 * runs side by side. Matching keeps its whole state in local variables, so one compiled pattern
 * can serve many calls.
 */
#include "config/glob_pattern.hpp"

namespace marvolin::desktop::config {

bool GlobPattern::Token::admits(char c) const {
    switch (kind) {
        case Kind::literal:
            return c == ch;
        case Kind::any_one:
        case Kind::any_run:
            return true;
        case Kind::set:
            // The first range holding the character decides; a negated set admits it only when no
            // range does.
            for (auto [lo, hi] : ranges) {
                if (c >= lo && c <= hi) {
                    return !negated;
                }
            }
            return negated;
    }
    return false;
}

namespace {

template <class Token>
Token token(typename Token::Kind kind, char ch = 0) {
    Token t;
    t.kind = kind;
    t.ch = ch;
    return t;
}

}  // namespace

// For "[!a-c]" the "!" sets the negation, "a", "-" and "c" become one range, and i lands on the
// "]" so that the loop's step moves past it.
Result<GlobPattern, std::string> GlobPattern::compile(std::string_view pattern) {
    GlobPattern g;
    g.text_ = pattern;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        char c = pattern[i];
        if (c == '*') {
            // A run of stars is one.
            if (g.tokens_.empty() || g.tokens_.back().kind != Token::Kind::any_run) {
                g.tokens_.push_back(token<Token>(Token::Kind::any_run));
            }
        } else if (c == '?') {
            g.tokens_.push_back(token<Token>(Token::Kind::any_one));
        } else if (c == '[') {
            Token set = token<Token>(Token::Kind::set);
            std::size_t j = i + 1;
            if (j < pattern.size() && pattern[j] == '!') {
                set.negated = true;
                ++j;
            }
            // A "]" right after the opening stands for itself.
            std::size_t first = j;
            while (j < pattern.size() && (pattern[j] != ']' || j == first)) {
                char lo = pattern[j];
                char hi = lo;
                // A "-" just before the closing bracket stands for itself: "[a-]" admits "a" and
                // "-".
                if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
                    hi = pattern[j + 2];
                    j += 2;
                }
                if (hi < lo) {
                    return fail("invalid range in pattern " + std::string(pattern));
                }
                set.ranges.emplace_back(lo, hi);
                ++j;
            }
            // "[]" also ends here, as its bracket was taken for a member of the set.
            if (j >= pattern.size()) {
                return fail("unclosed set in pattern " + std::string(pattern));
            }
            g.tokens_.push_back(std::move(set));
            i = j;
        } else {
            g.tokens_.push_back(token<Token>(Token::Kind::literal, c));
        }
    }
    return g;
}

bool GlobPattern::matches(std::string_view text) const {
    // Greedy matching that returns to the last star on a mismatch.
    std::size_t t = 0, p = 0;
    // Only the last star is remembered, as an earlier one need not be widened once a later one is
    // reached. With "a*bc" on "abbc" the star first takes nothing, "c" fails on the second "b",
    // the star then takes one character and the rest matches.
    std::size_t star_p = std::string_view::npos, star_t = 0;
    while (t < text.size()) {
        if (p < tokens_.size() && tokens_[p].kind == Token::Kind::any_run) {
            star_p = p++;
            star_t = t;
        } else if (p < tokens_.size() && tokens_[p].admits(text[t])) {
            ++p;
            ++t;
        } else if (star_p != std::string_view::npos) {
            // The star takes one character more, and matching resumes at the token after it.
            p = star_p + 1;
            t = ++star_t;
        } else {
            return false;
        }
    }
    // A star left at the end matches nothing, so "a*" matches "a"; any other token left over means
    // no match.
    while (p < tokens_.size() && tokens_[p].kind == Token::Kind::any_run) {
        ++p;
    }
    return p == tokens_.size();
}

}  // namespace marvolin::desktop::config
