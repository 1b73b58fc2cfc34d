// Glob patterns over window labels and addresses: "*" any run of characters, "?" one,
// "[abc]", "[a-z]" and "[!abc]" one of (or none of) a set; everything else stands for itself,
// letter case included. Compiled once, matched as often as needed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace marvolin::desktop::config {

class GlobPattern {
public:
    // Fails for a set that is never closed or is empty.
    static Result<GlobPattern, std::string> compile(std::string_view pattern);

    // The whole of TEXT matches the whole pattern.
    bool matches(std::string_view text) const;
    const std::string& text() const { return text_; }

private:
    struct Token {
        enum class Kind { literal, any_one, any_run, set };
        Kind kind = Kind::literal;
        char ch = 0;                                // literal
        std::vector<std::pair<char, char>> ranges;  // set
        bool negated = false;                       // set
        bool admits(char c) const;
    };
    std::string text_;
    std::vector<Token> tokens_;
};

}  // namespace marvolin::desktop::config
