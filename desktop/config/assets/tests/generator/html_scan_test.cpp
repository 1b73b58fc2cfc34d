/*
 * Checks the HTML scanner on small inputs that place markup-like text where it must not count. One
 * test covers which attributes are reported, the other which script texts are, and both compare
 * attributes through a helper that flattens each to a short string.
 */
#include "html_scan.hpp"

#include <gtest/gtest.h>

namespace marvolin::desktop::generator {
namespace {

// Each attribute becomes element.name@line, so ID=x on a first-line p reads "p.id@1".
std::vector<std::string> names(const HtmlScan& scan) {
    std::vector<std::string> out;
    for (const HtmlAttribute& a : scan.attributes) {
        out.push_back(a.element + "." + a.name + "@" + std::to_string(a.line));
    }
    return out;
}

// The quoted ">" must not end the tag, and names come back in lower case. Text, comments, style
// and title contents give nothing, and the slash of a self-closing tag is no attribute.
TEST(HtmlScan, FindsAttributesOfStartTagsOnly) {
    const HtmlScan scan = scan_html(
        "<p title='a > b' ID=x>onclick=\"no\"</p>\n"
        "<!-- <p onclick=\"no\"> -->\n"
        "<style>p[onclick] { }</style><title><b onclick></title>\n"
        "<input disabled value=\"x\"/><br/>");
    EXPECT_EQ(names(scan), (std::vector<std::string>{"p.title@1", "p.id@1", "input.disabled@4",
                                                     "input.value@4"}));
    EXPECT_TRUE(scan.inline_scripts.empty());
}

// Carriage returns and edge newlines must survive, since a hash of the script covers its exact
// bytes. A script with src is left out, but its attribute is still listed.
TEST(HtmlScan, InlineScriptsAreTheExactBytesBetweenTheTags) {
    const HtmlScan scan = scan_html(
        "<script src=\"a.js\"></script>\n"
        "<script>if (a < b) { x('<p onclick=\"y\">'); }</script >\n"
        "<SCRIPT type=\"module\">\r\n  go();\r\n</Script>");
    ASSERT_EQ(scan.inline_scripts.size(), 2U);
    EXPECT_EQ(scan.inline_scripts[0].text, "if (a < b) { x('<p onclick=\"y\">'); }");
    EXPECT_EQ(scan.inline_scripts[0].line, 2U);
    EXPECT_EQ(scan.inline_scripts[1].text, "\r\n  go();\r\n");
    EXPECT_EQ(names(scan), (std::vector<std::string>{"script.src@1", "script.type@3"}));
}

}  // namespace
}  // namespace marvolin::desktop::generator
