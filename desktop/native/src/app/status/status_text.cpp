/*
 * Turns a status record into the strings the tray shows. status_text picks a text key by the
 * state's variant and fills in the values, calling eta_text for the time a queue still needs; a
 * warning brings its finished text and passes through unchanged. The overloads without a language
 * use the process-wide one from ui_language(), so the first of them to look up a known key may be
 * what settles that language.
 */
#include "app/status/status_text.hpp"

#include <charconv>

#include "support/overloaded.hpp"

namespace marvolin::desktop {

namespace {

constexpr std::string_view kTooltipPrefix = "Marvolin \u2013 ";

std::string number(std::uint64_t n) {
    return std::to_string(n);
}

std::string eta_text(UiLanguage& language, std::optional<std::uint64_t> eta_secs) {
    if (!eta_secs) {
        return ui_text(language, "eta.unknown");
    }
    const std::uint64_t s = *eta_secs;
    if (s < 60) {
        return ui_text(language, "eta.under_minute");
    }
    if (s < 3600) {
        // Adding 30 before the division rounds to the nearest minute: 89 s gives 119 / 60 = 1, 90
        // s gives 120 / 60 = 2. The pairs hold only views, so the strings from number have to be
        // temporaries of this same call, which live until it returns.
        return ui_text_args(language, "eta.minutes", {{"min", number((s + 30) / 60)}});
    }
    return ui_text_args(language, "eta.hours",
                        {{"h", number(s / 3600)}, {"min", number((s % 3600 + 30) / 60)}});
}

}  // namespace

std::string status_text(UiLanguage& language, const DisplayStatus& status) {
    auto text = [&](std::string_view key) { return ui_text(language, key); };
    return std::visit(
        Overloaded{
            [&](const DisplayStatus::Starting&) { return text("status.starting"); },
            [&](const DisplayStatus::Unpaired&) { return text("status.unpaired"); },
            [&](const DisplayStatus::Ready&) { return text("status.ready"); },
            [&](const DisplayStatus::Receiving& r) {
                // A queue with a total of 1 reads like no queue and shows the percent; from 2 on,
                // index, total and remaining time take its place.
                if (r.queue && r.queue->total >= 2) {
                    return ui_text_args(language, "status.receiving_queue",
                                        {{"device", r.device},
                                         {"index", number(r.queue->index)},
                                         {"total", number(r.queue->total)},
                                         {"eta", eta_text(language, r.queue->eta_secs)}});
                }
                return ui_text_args(language, "status.receiving",
                                    {{"device", r.device}, {"percent", number(r.percent)}});
            },
            [](const DisplayStatus::Warning& w) { return w.text; },
            [&](const DisplayStatus::Error& e) {
                return ui_text_args(language, "status.error", {{"message", e.message}});
            },
        },
        status.state);
}

std::string status_text(const DisplayStatus& status) {
    return status_text(ui_language(), status);
}

std::string tooltip_text(std::string_view status_line) {
    return std::string(kTooltipPrefix) + std::string(status_line);
}

std::string eta_text(std::optional<std::uint64_t> eta_secs) {
    return eta_text(ui_language(), eta_secs);
}

std::string gib_text(double gib) {
    // to_chars ignores the locale: the text reads "4.3" in every language.
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, gib, std::chars_format::fixed, 1);
    // to_chars writes no terminating zero, so the end of the text comes from r.ptr.
    return std::string(buffer, r.ptr);
}

}  // namespace marvolin::desktop
