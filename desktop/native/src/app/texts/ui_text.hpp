// The shell's own texts (tray, windows, notifications, status lines, command replies) in
// English and German, and the process's one decision between the two.
#pragma once

#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/environment.hpp"
#include "platform/preferred_languages.hpp"

namespace marvolin::desktop {

struct TextRow {
    std::string_view key;
    std::string_view english;
    std::string_view german;
};

// The 49 rows in table order.
std::span<const TextRow> ui_text_table();

using TextArgs = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// German (true) or English: MARVOLIN_LANG's value when it is valid UTF-8 and not empty, else
// the first usable name of the system's list; German when that begins with "de" in any case.
bool decide_language(std::optional<std::string_view> env_value,
                     std::span<const std::string> platform_languages);

// The language, decided once on first need; a thread that needs it meanwhile waits.
class UiLanguage {
public:
    UiLanguage(std::shared_ptr<const platform::Environment> env,
               std::shared_ptr<const platform::PreferredLanguages> languages);
    bool german();
    // Replaces the sources; has no effect once the language is decided.
    void set_sources(std::shared_ptr<const platform::Environment> env,
                     std::shared_ptr<const platform::PreferredLanguages> languages);

private:
    std::mutex sources_mutex_;  // only until the decision
    std::shared_ptr<const platform::Environment> env_;
    std::shared_ptr<const platform::PreferredLanguages> languages_;
    std::once_flag once_;
    bool german_ = false;
};

// The table's text for KEY in LANGUAGE's choice; KEY itself when no row has it, and then the
// language stays undecided.
std::string ui_text(UiLanguage& language, std::string_view key);
// The same with every "{name}" replaced by its value, pair after pair on the running text.
std::string ui_text_args(UiLanguage& language, std::string_view key, TextArgs args);
// "de" or "en".
std::string get_locale(UiLanguage& language);

// The process's language. Start-up gives it its sources before anything asks; without them
// the language is English.
void set_ui_language_sources(std::shared_ptr<const platform::Environment> env,
                             std::shared_ptr<const platform::PreferredLanguages> languages);
UiLanguage& ui_language();

inline std::string ui_text(std::string_view key) {
    return ui_text(ui_language(), key);
}
inline std::string ui_text_args(std::string_view key, TextArgs args) {
    return ui_text_args(ui_language(), key, args);
}
inline std::string get_locale() {
    return get_locale(ui_language());
}

}  // namespace marvolin::desktop
