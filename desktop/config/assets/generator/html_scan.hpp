// A small scanner for our own page files: enough HTML to find script elements and the
// attributes of every start tag, which the build checks against the page policy.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marvolin::desktop::generator {

struct HtmlAttribute {
    std::string element;  // lower case
    std::string name;     // lower case
    std::size_t line = 0;
};

struct InlineScript {
    std::string_view text;  // the bytes between the start tag and the end tag
    std::size_t line = 0;
};

struct HtmlScan {
    std::vector<HtmlAttribute> attributes;
    std::vector<InlineScript> inline_scripts;  // script elements without src, in page order
};

// Views in the result point into PAGE.
HtmlScan scan_html(std::string_view page);

}  // namespace marvolin::desktop::generator
