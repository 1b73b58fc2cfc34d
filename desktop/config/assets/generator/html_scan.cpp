/*
 * Walks a page once from front to back, keeping a single read position that the scanning methods
 * share and advance. The main loop jumps from one "<" to the next and decides by the following
 * characters whether to skip a construct or parse a start tag. Parsing a tag records its
 * attributes, then passes over the content of elements whose text is not markup. Input that ends
 * too early raises no error: the position goes to the end of the page and what was found so far is
 * returned.
 */
#include "html_scan.hpp"

#include <algorithm>

namespace marvolin::desktop::generator {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower);
    return out;
}

// The position of the first case-insensitive occurrence of NEEDLE (lower case) at or after
// FROM, or the end of TEXT.
std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
    // Adding on the left keeps the bound from wrapping when the text is shorter than the needle.
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (lowered(text.substr(i, needle.size())) == needle) {
            return i;
        }
    }
    return text.size();
}

class Scanner {
public:
    explicit Scanner(std::string_view page) : page_(page) {}

    HtmlScan run() {
        while (pos_ < page_.size()) {
            const std::size_t lt = page_.find('<', pos_);
            if (lt == std::string_view::npos) {
                break;
            }
            pos_ = lt;
            // Comments are tested before the general "<!" case, which would stop at the first ">":
            // in "<!-- <b> -->" the rest would then be read as page text.
            if (page_.substr(pos_).starts_with("<!--")) {
                skip_past("-->");
            } else if (pos_ + 1 < page_.size() && is_alpha(page_[pos_ + 1])) {
                start_tag();
            } else if (pos_ + 1 < page_.size() &&
                       (page_[pos_ + 1] == '/' || page_[pos_ + 1] == '!' ||
                        page_[pos_ + 1] == '?')) {
                skip_past(">");
            } else {
                // A bare "<", as in "a < b", is stepped over; otherwise the next find would return
                // the same one forever.
                ++pos_;
            }
        }
        // Moves the findings out, so a Scanner is good for one run.
        return std::move(result_);
    }

private:
    void skip_past(std::string_view end) {
        const std::size_t at = page_.find(end, pos_);
        pos_ = at == std::string_view::npos ? page_.size() : at + end.size();
    }

    std::size_t line_at(std::size_t offset) const {
        return 1 +
               static_cast<std::size_t>(std::count(page_.begin(), page_.begin() + offset, '\n'));
    }

    // Stops at the first character KEEP rejects, without consuming it; the result may be empty.
    std::string_view take_while(auto keep) {
        const std::size_t start = pos_;
        while (pos_ < page_.size() && keep(page_[pos_])) {
            ++pos_;
        }
        return page_.substr(start, pos_ - start);
    }

    void skip_spaces() { take_while(is_space); }

    void start_tag() {
        const std::size_t tag_at = pos_;
        ++pos_;
        const std::string element =
            lowered(take_while([](char c) { return !is_space(c) && c != '>' && c != '/'; }));
        bool has_src = false;
        for (;;) {
            skip_spaces();
            if (pos_ >= page_.size()) {
                return;
            }
            if (page_[pos_] == '>') {
                ++pos_;
                break;
            }
            if (page_[pos_] == '/') {
                ++pos_;
                continue;
            }
            const std::size_t name_at = pos_;
            const std::string name = lowered(take_while(
                [](char c) { return !is_space(c) && c != '>' && c != '/' && c != '='; }));
            // Spaces, ">" and "/" were handled above, so only "=" gives an empty name; the step
            // guarantees progress.
            if (name.empty()) {
                ++pos_;  // a stray "=": nothing to record
                continue;
            }
            result_.attributes.push_back({element, name, line_at(name_at)});
            // The name alone counts, even when src has no value.
            has_src = has_src || name == "src";
            skip_spaces();
            if (pos_ < page_.size() && page_[pos_] == '=') {
                ++pos_;
                skip_spaces();
                attribute_value();
            }
        }
        if (element == "script" || element == "style" || element == "title" ||
            element == "textarea") {
            raw_text(element, element == "script" && !has_src, tag_at);
        }
    }

    void attribute_value() {
        // A quoted value may contain ">" without ending the tag. An unquoted one keeps its
        // slashes, so src=/a/b.js is one value.
        if (pos_ < page_.size() && (page_[pos_] == '"' || page_[pos_] == '\'')) {
            const char quote = page_[pos_];
            const std::size_t end = page_.find(quote, pos_ + 1);
            pos_ = end == std::string_view::npos ? page_.size() : end + 1;
        } else {
            take_while([](char c) { return !is_space(c) && c != '>'; });
        }
    }

    // The content of an element whose text is not markup, up to its end tag.
    void raw_text(const std::string& element, bool inline_script, std::size_t tag_at) {
        // With no end tag, the content runs to the end of the page.
        const std::size_t end = find_ignoring_case(page_, "</" + element, pos_);
        if (inline_script) {
            result_.inline_scripts.push_back({page_.substr(pos_, end - pos_), line_at(tag_at)});
        }
        // Stays on the end tag's "<", which the main loop then skips as a closing tag.
        pos_ = end;
    }

    std::string_view page_;
    // Never exceeds the page size, which substr relies on.
    std::size_t pos_ = 0;
    HtmlScan result_;
};

}  // namespace

HtmlScan scan_html(std::string_view page) {
    return Scanner(page).run();
}

}  // namespace marvolin::desktop::generator
