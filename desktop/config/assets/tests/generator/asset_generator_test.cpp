/*
 * Checks the asset generator at three levels: building the table from pages held in memory,
 * reading a page folder, and running the generator command. The in-memory tests start from one
 * acceptable page set, which they use as it is, extend with fonts, or spoil in one page to provoke
 * a refusal. The command test then shows that a refusal reaches the exit status and the printed
 * output, and that an output file appears only after a successful run.
 */
#include "asset_generator.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <set>

#include "testing/temp_dir.hpp"

namespace marvolin::desktop::generator {
namespace {

// An index that has to be accepted although it is full of near misses: a script and a handler
// inside a comment, an attribute that merely contains "on", and handler text between tags. One
// script address is quoted and the other is not.
const std::string kIndex =
    "<!doctype html><html><head><link rel=\"stylesheet\" href=\"style.css\"></head><body>\n"
    "<!-- <script>commented()</script> <b onclick=\"x\"> -->\n"
    "<main data-on=\"x\" hidden>onclick=\"text\"</main>\n"
    "<script src=\"i18n.js\"></script><script src=main.js></script></body></html>";
// The leading and trailing newlines belong to the script and so to its hash.
const std::string kHelpScript = "\nshow('start');\n";

// Pages made for two languages differ in the lang attribute but keep the same script, as the help
// pages must. The upper-case end tag must still close the script, and the style element is
// accepted where a style attribute is not.
std::string help_page(std::string_view lang, std::string_view script = kHelpScript) {
    return "<html lang=\"" + std::string(lang) +
           "\"><style nonce=\"HOST_STYLE_NONCE_PLACEHOLDER\">p { color: red }</style>"
           "<p>text</p><script>" +
           std::string(script) + "</SCRIPT></html>";
}

// Listed in path order; the hash test expects i18n.js before main.js, and the pages in this order
// too.
std::vector<PageFile> good_pages() {
    return {{"/help/help-de.html", help_page("de")},
            {"/help/help-en.html", help_page("en")},
            {"/i18n.js", "const STRINGS = {};\n"},
            {"/index.html", kIndex},
            {"/main.js", "start();\n"}};
}

// Script files go into the common hashes, inline scripts into their own page's list, and the index
// keeps an entry with an empty list. The 53 characters of a source are 8 for the opening quote and
// "sha256-", 44 of base64 for 32 bytes, and the closing quote.
TEST(AssetGenerator, HashesTheScriptFilesAndEachPagesInlineScripts) {
    auto table = build_table(good_pages());
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->common_hashes,
              (std::vector{sha256_source("const STRINGS = {};\n"), sha256_source("start();\n")}));
    const std::vector<std::pair<std::string, std::vector<std::string>>> pages{
        {"/help/help-de.html", {sha256_source(kHelpScript)}},
        {"/help/help-en.html", {sha256_source(kHelpScript)}},
        {"/index.html", {}}};
    EXPECT_EQ(table->page_hashes, pages);
    // The known digest of "abc", in the 53-character source form.
    EXPECT_EQ(sha256_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

// The five base pages all differ, so two equal fonts make seven paths but six streams, and both
// font paths must carry the same stream index.
TEST(AssetGenerator, IdenticalFilesShareOneStoredStream) {
    auto pages = good_pages();
    pages.push_back({"/fonts/a-400.woff2", "wOF2 same bytes"});
    pages.push_back({"/fonts/a-600.woff2", "wOF2 same bytes"});
    auto table = build_table(pages);
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->files.size(), 7U);
    EXPECT_EQ(table->stored.size(), 6U);
    std::set<std::size_t> font_streams;
    for (const auto& [path, index] : table->files) {
        if (path.starts_with("/fonts/")) {
            font_streams.insert(index);
        }
    }
    EXPECT_EQ(font_streams.size(), 1U);
}

// The path must be one that good_pages() holds; otherwise nothing is replaced, the build succeeds
// and the case fails.
struct RefusalCase {
    const char* name;
    const char* path;
    std::string content;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class AssetGeneratorRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(AssetGeneratorRefuses, NamesThePageAndTheRule) {
    const RefusalCase& c = GetParam();
    auto pages = good_pages();
    for (PageFile& page : pages) {
        if (page.path == c.path) {
            page.bytes = c.content;
        }
    }
    auto table = build_table(pages);
    ASSERT_FALSE(table);
    // Both checks look for a part of the message, so the wording around the path and the rule is
    // free to change.
    EXPECT_NE(table.error().find(c.path), std::string::npos) << table.error();
    EXPECT_NE(table.error().find(c.message), std::string::npos) << table.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssetGeneratorRefuses,
    ::testing::Values(
        RefusalCase{"handler_in_index", "/index.html", "<p>\n<button type=button onclick=\"go()\">",
                    "line 2: event-handler attribute \"onclick\" on <button>"},
        RefusalCase{"upper_case_handler", "/index.html", "<BODY ONLOAD='go()'>", "\"onload\""},
        RefusalCase{"inline_script_in_index", "/index.html", "<script>go()</script>",
                    "inline script"},
        RefusalCase{"handler_in_help", "/help/help-en.html", help_page("en") + "<a onmouseover=x>",
                    "\"onmouseover\""},
        RefusalCase{"help_without_script", "/help/help-en.html", "<html></html>",
                    "exactly one inline script, found 0"},
        RefusalCase{"help_with_two_scripts", "/help/help-de.html",
                    help_page("de") + "<script>x()</script>", "exactly one inline script, found 2"},
        RefusalCase{"help_scripts_differ", "/help/help-en.html", help_page("en", "\nshow(1);\n"),
                    "differs from the other help pages"},
        RefusalCase{"style_attribute_in_help", "/help/help-de.html",
                    "<p style=\"color:red\">" + help_page("de"), "style attribute on <p>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The files are written in another order than expected back, and directory iteration promises no
// order, so the reader has to sort by path.
TEST(AssetGenerator, ReadsTheFolderByUrlPath) {
    testing::TempDir dir;
    testing::write_file(dir / "index.html", "i");
    testing::write_file(dir / "help" / "help-en.html", "h");
    testing::write_file(dir / "fonts" / "a.woff2", "f");
    auto files = read_page_folder(dir.path());
    ASSERT_TRUE(files) << files.error();
    std::vector<std::string> paths;
    for (const PageFile& f : *files) {
        paths.push_back(f.path);
    }
    EXPECT_EQ(paths,
              (std::vector<std::string>{"/fonts/a.woff2", "/help/help-en.html", "/index.html"}));
}

// Runs COMMAND with its error output joined to its output; returns the exit status.
int run(const std::string& command, std::string& output) {
    // popen captures standard output alone, so the redirection is what brings the error text into
    // the result.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[512];
    // Lines longer than the buffer arrive in pieces, which appending joins again. The output is
    // added to what the caller already holds.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, the same as one that could not
    // be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(AssetGenerator, CommandFailsTheBuildWithTheReason) {
    testing::TempDir dir;
    testing::write_file(dir / "pages" / "index.html", "<div onclick=\"x()\"></div>");
    std::string output;
    EXPECT_EQ(run(std::string(MARVOLIN_ASSET_GENERATOR) + " '" + (dir / "pages").string() + "' '" +
                      (dir / "out.cpp").string() + "'",
                  output),
              1);
    EXPECT_NE(output.find("/index.html line 1: event-handler attribute \"onclick\" on <div>"),
              std::string::npos)
        << output;
    // A refused folder must leave no source file behind for the build to pick up.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp"));

    // Without this the first run's message would still be in the text shown if the second run
    // fails.
    output.clear();
    // The folder still holds the index alone; the style sheet and scripts it refers to are absent,
    // and the run must succeed all the same.
    testing::write_file(dir / "pages" / "index.html", kIndex);
    EXPECT_EQ(run(std::string(MARVOLIN_ASSET_GENERATOR) + " '" + (dir / "pages").string() + "' '" +
                      (dir / "out.cpp").string() + "'",
                  output),
              0)
        << output;
    EXPECT_TRUE(std::filesystem::exists(dir / "out.cpp"));
}

}  // namespace
}  // namespace marvolin::desktop::generator
