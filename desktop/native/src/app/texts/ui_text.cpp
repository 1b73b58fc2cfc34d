/*
 * Looks up the shell's texts by key and fills in their placeholders, in a language that is decided
 * once and then kept. ui_text finds the row first and asks UiLanguage::german() only for a known
 * key; the first such call reads the environment variable and, if that does not decide, the
 * system's list. The process-wide instance starts without sources, so set_ui_language_sources has
 * to run before the first text is asked for.
 */
#include "app/texts/ui_text.hpp"

#include <array>

#include "support/unicode.hpp"

namespace marvolin::desktop {

namespace {

constexpr TextRow kRows[] = {
#include "app/texts/ui_text_table.inc"
};

const TextRow* find_row(std::string_view key) {
    for (const TextRow& row : kRows) {
        if (row.key.size() == key.size() && row.key == key) {
            return &row;
        }
    }
    return nullptr;
}

// The returned view points into the caller's string and must not outlive it.
std::optional<std::string_view> usable_tag(std::string_view tag) {
    if (tag.empty() || !is_valid_utf8(tag)) {
        return std::nullopt;
    }
    return tag;
}

bool is_german_tag(std::string_view tag) {
    return tag.size() >= 2 && (tag[0] == 'd' || tag[0] == 'D') && (tag[1] == 'e' || tag[1] == 'E');
}

// Builds the result in one pass over the original text, so a value that contains its own
// placeholder is not replaced again and cannot loop.
void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    std::string out;
    std::size_t from = 0;
    for (auto at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, from)) {
        out.append(text, from, at - from);
        out.append(value);
        from = at + placeholder.size();
    }
    // The placeholder is never empty, as it has at least its two braces, so from is still 0 only
    // when nothing matched.
    if (from == 0) {
        return;
    }
    out.append(text, from);
    text = std::move(out);
}

}  // namespace

std::span<const TextRow> ui_text_table() {
    return kRows;
}

bool decide_language(std::optional<std::string_view> env_value,
                     std::span<const std::string> platform_languages) {
    // A usable value settles it even when it is not German: "fr" gives English although the list
    // may start with "de-DE". The list works alike: after an empty name, "fr-FR" decides and a
    // later "de-DE" is not looked at.
    if (env_value) {
        if (auto tag = usable_tag(*env_value)) {
            return is_german_tag(*tag);
        }
    }
    for (const std::string& name : platform_languages) {
        if (auto tag = usable_tag(name)) {
            return is_german_tag(*tag);
        }
    }
    return false;
}

UiLanguage::UiLanguage(std::shared_ptr<const platform::Environment> env,
                       std::shared_ptr<const platform::PreferredLanguages> languages)
    : env_(std::move(env)), languages_(std::move(languages)) {}

void UiLanguage::set_sources(std::shared_ptr<const platform::Environment> env,
                             std::shared_ptr<const platform::PreferredLanguages> languages) {
    std::lock_guard lock(sources_mutex_);
    env_ = std::move(env);
    languages_ = std::move(languages);
}

bool UiLanguage::german() {
    // call_once also makes german_ visible to other threads, so it is read below without the
    // mutex. If a source throws, the flag stays open and the next call tries again. The sources
    // are asked with the mutex held and must not ask this object for its language, which would
    // deadlock.
    std::call_once(once_, [this] {
        std::lock_guard lock(sources_mutex_);
        std::optional<std::string> value;
        if (env_) {
            value = env_->get("MARVOLIN_LANG");
        }
        // An unusable value must not reach decide_language with an empty list: that would settle
        // on English without asking the system.
        if (value && usable_tag(*value)) {
            german_ = decide_language(*value, {});
            return;
        }
        // The system is asked only when the variable does not decide.
        std::vector<std::string> listed;
        if (languages_) {
            listed = languages_->preferred_ui_languages();
        }
        german_ = decide_language(std::nullopt, listed);
    });
    return german_;
}

std::string ui_text(UiLanguage& language, std::string_view key) {
    const TextRow* row = find_row(key);
    if (row == nullptr) {
        return std::string(key);
    }
    return std::string(language.german() ? row->german : row->english);
}

std::string ui_text_args(UiLanguage& language, std::string_view key, TextArgs args) {
    std::string text = ui_text(language, key);
    for (const auto& [name, value] : args) {
        std::string placeholder;
        placeholder.reserve(name.size() + 2);
        placeholder.append("{").append(name).append("}");
        replace_all(text, placeholder, value);
    }
    return text;
}

std::string get_locale(UiLanguage& language) {
    return language.german() ? "de" : "en";
}

namespace {

// The process-wide once-cell of the language.
UiLanguage& process_language() {
    // Built on first use. With both sources null, german() finds neither a value nor a list and
    // fixes English for the rest of the process.
    static UiLanguage language(nullptr, nullptr);
    return language;
}

}  // namespace

void set_ui_language_sources(std::shared_ptr<const platform::Environment> env,
                             std::shared_ptr<const platform::PreferredLanguages> languages) {
    process_language().set_sources(std::move(env), std::move(languages));
}

UiLanguage& ui_language() {
    return process_language();
}

}  // namespace marvolin::desktop
