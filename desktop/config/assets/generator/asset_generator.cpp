#include "asset_generator.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include <brotli/encode.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include "html_scan.hpp"
#include "support/atomic_file.hpp"
#include "support/base64.hpp"
#include "support/path.hpp"

namespace marvolin::desktop::generator {

namespace {

constexpr std::string_view kIndexPage = "/index.html";
constexpr std::string_view kHelpFolder = "/help/";

BrotliEncoderMode mode_for(std::string_view path) {
    if (path.ends_with(".woff2")) {
        return BROTLI_MODE_FONT;
    }
    if (path.ends_with(".html") || path.ends_with(".js") || path.ends_with(".css")) {
        return BROTLI_MODE_TEXT;
    }
    return BROTLI_MODE_GENERIC;
}

Result<std::string, std::string> compress(const PageFile& file) {
    std::string out(BrotliEncoderMaxCompressedSize(file.bytes.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode_for(file.path),
                               file.bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(file.bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return fail(fmt::format("{}: brotli compression failed", file.path));
    }
    out.resize(size);
    return out;
}

// PATH as the text of a C++ string literal.
std::string cpp_literal(std::string_view path) {
    std::string out = "\"";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            out += fmt::format("\\{:03o}", byte);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string where(const PageFile& page, std::size_t line) {
    return fmt::format("{} line {}", page.path, line);
}

// The rules that keep the pages inside the page policy: no event-handler attributes anywhere,
// no inline script in the index page (its scripts are hashed as files), exactly one inline
// script and no style attribute in a help page (its style element is admitted by nonce).
std::optional<std::string> check_page(const PageFile& page, const HtmlScan& scan) {
    for (const HtmlAttribute& a : scan.attributes) {
        if (a.name.size() > 2 && a.name.starts_with("on")) {
            return fmt::format(
                "{}: event-handler attribute \"{}\" on <{}>; the page policy "
                "refuses inline handlers, attach them from a script file",
                where(page, a.line), a.name, a.element);
        }
    }
    if (page.path == kIndexPage && !scan.inline_scripts.empty()) {
        return fmt::format("{}: inline script; {} loads its scripts through src only",
                           where(page, scan.inline_scripts.front().line), kIndexPage);
    }
    if (page.path.starts_with(kHelpFolder)) {
        if (scan.inline_scripts.size() != 1) {
            return fmt::format("{}: a help page needs exactly one inline script, found {}",
                               page.path, scan.inline_scripts.size());
        }
        for (const HtmlAttribute& a : scan.attributes) {
            if (a.name == "style") {
                return fmt::format(
                    "{}: style attribute on <{}>; the help page policy admits "
                    "only its nonce-bearing style element",
                    where(page, a.line), a.element);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

Result<std::vector<PageFile>, std::string> read_page_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    std::vector<PageFile> files;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) {
            continue;
        }
        auto bytes = read_whole_file(it->path());
        if (!bytes) {
            return fail(fmt::format("{}: {}", path_text_lossy(it->path()), bytes.error().text()));
        }
        const auto relative = it->path().lexically_relative(folder).generic_u8string();
        files.push_back({"/" + std::string(relative.begin(), relative.end()), std::move(*bytes)});
    }
    if (ec) {
        return fail(fmt::format("{}: {}", path_text_lossy(folder), ec.message()));
    }
    std::sort(files.begin(), files.end(),
              [](const PageFile& a, const PageFile& b) { return a.path < b.path; });
    return files;
}

std::string sha256_source(std::string_view bytes) {
    std::uint8_t digest[32];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    return "'sha256-" + base64_encode(std::span(digest, size)) + "'";
}

Result<GeneratedTable, std::string> build_table(std::span<const PageFile> files) {
    GeneratedTable table;
    std::map<std::string_view, std::size_t> stored_by_content;
    std::optional<std::string_view> help_script;
    for (const PageFile& file : files) {
        auto [it, added] = stored_by_content.try_emplace(file.bytes, table.stored.size());
        if (added) {
            auto stream = compress(file);
            if (!stream) {
                return fail(stream.error());
            }
            table.stored.push_back(std::move(*stream));
        }
        table.files.emplace_back(file.path, it->second);

        if (file.path.ends_with(".js")) {
            table.common_hashes.push_back(sha256_source(file.bytes));
        }
        if (!file.path.ends_with(".html")) {
            continue;
        }
        const HtmlScan scan = scan_html(file.bytes);
        if (auto broken = check_page(file, scan)) {
            return fail(*broken);
        }
        std::vector<std::string> hashes;
        for (const InlineScript& script : scan.inline_scripts) {
            hashes.push_back(sha256_source(script.text));
        }
        if (file.path.starts_with(kHelpFolder)) {
            const std::string_view script = scan.inline_scripts.front().text;
            if (help_script && *help_script != script) {
                return fail(
                    fmt::format("{}: its inline script differs from the other help "
                                "pages'; they must be byte for byte the same",
                                file.path));
            }
            help_script = script;
        }
        table.page_hashes.emplace_back(file.path, std::move(hashes));
    }
    return table;
}

std::string render_source(const GeneratedTable& table) {
    std::string out =
        "// Generated from the build's page folder by marvolin-asset-generator; do not edit.\n"
        "#include \"assets/embedded_asset_table.hpp\"\n\n"
        "namespace marvolin::desktop {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < table.stored.size(); ++i) {
        out += fmt::format("const std::uint8_t kStored{}[{}] = {{", i, table.stored[i].size());
        for (std::size_t j = 0; j < table.stored[i].size(); ++j) {
            out += (j % 24 == 0) ? "\n    " : " ";
            out += fmt::format("{},", static_cast<unsigned char>(table.stored[i][j]));
        }
        out += "\n};\n\n";
    }
    out +=
        "}  // namespace\n\nEmbeddedAssetTable embedded_asset_table() {\n"
        "    EmbeddedAssetTable table;\n";
    for (const auto& [path, index] : table.files) {
        out +=
            fmt::format("    table.files.emplace({}, std::span<const std::uint8_t>(kStored{}));\n",
                        cpp_literal(path), index);
    }
    for (const std::string& source : table.common_hashes) {
        out += fmt::format("    table.common_hashes.push_back({{HashKind::script, \"{}\"}});\n",
                           source);
    }
    for (const auto& [path, hashes] : table.page_hashes) {
        out += fmt::format("    table.page_hashes[{}] = {{", cpp_literal(path));
        for (const std::string& source : hashes) {
            out += fmt::format("{{HashKind::script, \"{}\"}}, ", source);
        }
        out += "};\n";
    }
    out += "    return table;\n}\n\n}  // namespace marvolin::desktop\n";
    return out;
}

}  // namespace marvolin::desktop::generator
