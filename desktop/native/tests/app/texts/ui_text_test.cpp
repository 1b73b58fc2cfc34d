/*
 * Guards the table of interface texts and the choice between English and German. The table is
 * compared with the checked-in TSV file and with a second copy written out below, so a change to a
 * text has to be made in all of these places. The other tests follow a lookup: a key is searched
 * first, only a hit makes UiLanguage settle on a language from the environment variable or the
 * system's list, and that choice then stays fixed. Placeholders are filled afterwards on the text
 * found.
 */
#include "app/texts/ui_text.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/fake/fake_platform.hpp"

namespace marvolin::desktop {
namespace {

using platform::fake::FakeEnvironment;
using platform::fake::FakePreferredLanguages;

// The checked-in table, read the plain way: rows of key, English, German with \n escapes.
std::vector<std::array<std::string, 3>> read_tsv() {
    std::ifstream in(std::string(MARVOLIN_SOURCE_DIR) +
                     "/desktop/native/src/app/texts/ui_texts.tsv");
    // Rows keep the order of the file, because the test below compares them with the table by
    // index.
    std::vector<std::array<std::string, 3>> rows;
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::array<std::string, 3> row;
        std::size_t field = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            // A tab moves on to the next column. With a third tab, field becomes 3 and at() throws
            // on the next character instead of writing past the array.
            if (line[i] == '\t') {
                ++field;
            } else if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
                // The two characters backslash and n become one line break, and the extra step of
                // i skips the n. A backslash before another character is kept as it stands.
                row.at(field).push_back('\n');
                ++i;
            } else {
                row.at(field).push_back(line[i]);
            }
        }
        // Three columns mean exactly two tabs. The empty texts of eta.unknown still need their
        // tabs, or the row is reported here.
        EXPECT_EQ(field, 2u) << line;
        rows.push_back(row);
    }
    return rows;
}

TEST(UiTextTable, IsTheCheckedInTableRowByRow) {
    auto tsv = read_tsv();
    auto table = ui_text_table();
    // Both sizes are asserted before the loop, which indexes the two lists together. A new row
    // needs this number raised here, in the next line and in the check of the keys.
    ASSERT_EQ(tsv.size(), 49u);
    ASSERT_EQ(table.size(), 49u);
    std::set<std::string_view> keys;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].key, tsv[i][0]);
        EXPECT_EQ(table[i].english, tsv[i][1]) << tsv[i][0];
        EXPECT_EQ(table[i].german, tsv[i][2]) << tsv[i][0];
        keys.insert(table[i].key);
    }
    // The set holds a repeated key once, so a full count proves that the keys are unique. A lookup
    // by key could not tell two equal ones apart.
    EXPECT_EQ(keys.size(), 49u);
}

// Every row as the program must hold it, in table order.
struct ExpectedRow {
    std::string_view key, english, german;
};
// The order counts here as well: the test below compares row i of this list with row i of the
// table. The texts are spelled with escapes, so the expected characters do not depend on how an
// editor shows dashes, quotes or umlauts.
const ExpectedRow kExpectedRows[] = {
    {"status.starting", "Starting \u2026", "Starte \u2026"},
    {"status.ready", "Ready", "Bereit"},
    {"status.unpaired", "No phone connected yet", "Noch kein Handy verbunden"},
    {"status.warning_disk", "Low disk space at the target: only {gb} GB free",
     "Speicher am Ziel wird knapp: nur noch {gb} GB frei"},
    {"status.warning_failed",
     "{count} files could not be backed up \u2013 they will retry next run",
     "{count} Dateien nicht gesichert \u2013 sie kommen im n\u00e4chsten Lauf erneut"},
    {"status.warning_failed_one", "1 file could not be backed up \u2013 it will retry next run",
     "1 Datei nicht gesichert \u2013 sie kommt im n\u00e4chsten Lauf erneut"},
    {"status.warning_firewall", "Windows Firewall is blocking incoming connections",
     "Windows-Firewall blockiert eingehende Verbindungen"},
    {"firewall.cancelled",
     "Windows did not grant permission \u2013 the firewall rule was not added.",
     "Windows hat keine Berechtigung erteilt \u2013 die Firewall-Regel wurde nicht angelegt."},
    {"firewall.failed", "The firewall rule could not be added: {error}",
     "Die Firewall-Regel konnte nicht angelegt werden: {error}"},
    {"firewall.rule_description",
     "Lets the phone reach Marvolin on this PC (incoming connections to this program only).",
     "L\u00e4sst das Handy Marvolin auf diesem PC erreichen (eingehende Verbindungen nur zu diesem "
     "Programm)."},
    {"status.receiving", "Receiving from {device} \u2026 {percent} %",
     "Empfange von {device} \u2026 {percent} %"},
    {"status.receiving_queue", "Receiving from {device} \u00b7 {index} of {total}{eta}",
     "Empfange von {device} \u00b7 {index} von {total}{eta}"},
    {"eta.unknown", "", ""},
    {"eta.under_minute", " \u00b7 under a minute left", " \u00b7 noch unter einer Minute"},
    {"eta.minutes", " \u00b7 about {min} min left", " \u00b7 noch etwa {min} Min."},
    {"eta.hours", " \u00b7 about {h} h {min} min left", " \u00b7 noch etwa {h} Std. {min} Min."},
    {"status.error", "Error: {message}", "Fehler: {message}"},
    {"status.error_storage", "Target folder not reachable ({path}). Is the drive connected?",
     "Zielordner nicht erreichbar ({path}). Ist die Platte angeschlossen?"},
    {"notify.receiving_title", "Marvolin is backing up", "Marvolin sichert gerade"},
    {"notify.receiving_body", "\u201c{device}\u201d \u2192 {path}",
     "\u201e{device}\u201c \u2192 {path}"},
    {"notify.done_title", "Backup finished", "Sicherung abgeschlossen"},
    {"notify.done_body", "{count} new files from \u201c{device}\u201d \u00b7 {path}",
     "{count} neue Dateien von \u201e{device}\u201c \u00b7 {path}"},
    {"notify.done_body_one", "1 new file from \u201c{device}\u201d \u00b7 {path}",
     "1 neue Datei von \u201e{device}\u201c \u00b7 {path}"},
    {"menu.pair", "Connect a new device\u2026", "Neues Ger\u00e4t verbinden\u2026"},
    {"menu.settings", "Settings\u2026", "Einstellungen\u2026"},
    {"menu.open", "Open folder", "Ordner \u00f6ffnen"},
    {"menu.version", "Version {version}", "Version {version}"},
    {"menu.update", "Check for updates", "Nach Updates suchen"},
    {"menu.update_store", "Updates via Microsoft Store", "Updates \u00fcber den Microsoft Store"},
    {"menu.help", "Help\u2026", "Hilfe\u2026"},
    {"menu.quit", "Quit", "Beenden"},
    {"window.help", "Marvolin help", "Marvolin-Hilfe"},
    {"window.wizard", "Set up Marvolin", "Marvolin einrichten"},
    {"window.settings", "Marvolin settings", "Marvolin-Einstellungen"},
    {"window.pair", "Connect a new device", "Neues Ger\u00e4t verbinden"},
    {"error.not_running", "The server is not running yet \u2013 please finish the setup first.",
     "Der Server l\u00e4uft noch nicht \u2013 bitte zuerst die Einrichtung abschlie\u00dfen."},
    {"error.target_dir", "Please choose a target folder.", "Bitte einen Zielordner w\u00e4hlen."},
    {"error.server_name", "Please enter a name for this PC.",
     "Bitte einen Namen f\u00fcr diesen PC angeben."},
    {"error.server_start", "Server could not start: {error}",
     "Server konnte nicht starten: {error}"},
    {"error.target_create", "Cannot create the target folder: {error}",
     "Zielordner nicht anlegbar: {error}"},
    {"error.target_write", "Cannot write to the target folder: {error}",
     "Zielordner nicht beschreibbar: {error}"},
    {"error.config_save", "Cannot save the settings: {error}",
     "Einstellungen nicht speicherbar: {error}"},
    {"error.not_configured", "Not set up yet.", "Noch nicht eingerichtet."},
    {"error.open_folder", "Cannot open {path}: {error}",
     "{path} l\u00e4sst sich nicht \u00f6ffnen: {error}"},
    {"error.webview2",
     "Marvolin needs the Microsoft Edge WebView2 runtime, which is missing on this PC.\n\nClick OK "
     "to open the download page (free, from Microsoft), install it, then start Marvolin again.",
     "Marvolin braucht die Microsoft-Edge-WebView2-Laufzeit, die auf diesem PC fehlt.\n\nMit OK "
     "\u00f6ffnet sich die Download-Seite (kostenlos, von Microsoft). Danach installieren und "
     "Marvolin neu starten."},
    {"update.busy", "A device is being backed up right now. Please try again afterwards.",
     "Gerade wird ein Ger\u00e4t gesichert. Bitte danach noch einmal versuchen."},
    {"update.up_to_date", "Marvolin {version} is up to date.", "Marvolin {version} ist aktuell."},
    {"update.installing", "Version {version} is being installed.",
     "Version {version} wird installiert."},
    {"update.failed", "Update check failed: {error}",
     "Update-Pr\u00fcfung fehlgeschlagen: {error}"},
};

TEST(UiTextTable, EveryRowByteForByteInBothLanguages) {
    // Builds a language that is fixed by the variable alone. The system's list is left empty, so
    // the machine running the test has no influence on the result.
    auto fixed = [](std::string lang) {
        auto env = std::make_shared<FakeEnvironment>();
        env->set("MARVOLIN_LANG", std::move(lang));
        return std::make_unique<UiLanguage>(
            env, std::make_shared<FakePreferredLanguages>(std::vector<std::string>{}));
    };
    auto english = fixed("en");
    auto german = fixed("de");
    const auto table = ui_text_table();
    // The loop below indexes kExpectedRows by the table's size, so a longer table has to stop the
    // test here.
    ASSERT_EQ(table.size(), std::size(kExpectedRows));
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ExpectedRow& want = kExpectedRows[i];
        EXPECT_EQ(table[i].key, want.key) << "row " << i + 1;
        // The key is checked by position and the texts through ui_text, so the lookup is covered
        // for the whole table and not just the stored rows.
        EXPECT_EQ(ui_text(*english, want.key), want.english) << want.key;
        EXPECT_EQ(ui_text(*german, want.key), want.german) << want.key;
    }
}

// Decodes the UTF-8 by hand into code points and collects those beyond ASCII. The keys go through
// the same check as the texts.
TEST(UiTextTable, UsesOnlyTheExpectedCharactersBeyondAscii) {
    std::set<char32_t> seen;
    for (const TextRow& row : ui_text_table()) {
        for (std::string_view text : {row.key, row.english, row.german}) {
            for (std::size_t i = 0; i < text.size();) {
                // Where char is signed, a byte such as 0xE2 would be negative and pass for ASCII
                // in the next comparison; the cast prevents that.
                auto b = static_cast<unsigned char>(text[i]);
                if (b < 0x80) {
                    // Among the control characters below 0x20 a line break is the sole one
                    // accepted, so a stray tab or carriage return in a text is reported.
                    EXPECT_TRUE(b >= 0x20 || b == '\n') << row.key;
                    ++i;
                    continue;
                }
                // The lead byte gives the length: from 0xF0 four bytes, from 0xE0 three, otherwise
                // two. Malformed input is not detected; the decoding relies on the table holding
                // valid UTF-8.
                std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
                // Keeps the payload bits of the lead byte. For the three bytes E2 80 A6 the mask
                // is 0xFF >> 4 = 0x0F, which leaves 2; the next two bytes add six bits each,
                // giving 0x80 and then 0x2026.
                char32_t cp = b & (0xFF >> (len + 1));
                for (std::size_t k = 1; k < len; ++k) {
                    cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
                }
                seen.insert(cp);
                i += len;
            }
        }
    }
    // Equality works both ways: a new character in a text fails the test, and so does a listed one
    // that no text uses any more. The list covers the ellipsis, en dash, middle dot, arrow, curly
    // quotes and the German letters ä, ö, ü and ß.
    EXPECT_EQ(seen, (std::set<char32_t>{0x2026, 0x2013, 0x00B7, 0x2192, 0x201C, 0x201D, 0x201E,
                                        0x00E4, 0x00F6, 0x00FC, 0x00DF}));
}

// Bundles a UiLanguage with the two fakes it reads from. The fakes are shared, so a test can
// change the variable or count the calls after the language has been built.
struct Language {
    std::shared_ptr<FakeEnvironment> env = std::make_shared<FakeEnvironment>();
    std::shared_ptr<FakePreferredLanguages> system;
    std::unique_ptr<UiLanguage> language;

    explicit Language(std::optional<std::string> lang, std::vector<std::string> listed = {})
        : system(std::make_shared<FakePreferredLanguages>(std::move(listed))) {
        // Without a value the variable stays unset, which is a different input from an empty
        // string.
        if (lang) {
            env->set("MARVOLIN_LANG", *lang);
        }
        language = std::make_unique<UiLanguage>(env, system);
    }
};

TEST(UiText, LooksUpInTheDecidedLanguageAndReturnsMissesUnchanged) {
    Language en("en"), de("de");
    EXPECT_EQ(ui_text(*en.language, "status.ready"), "Ready");
    EXPECT_EQ(ui_text(*de.language, "status.ready"), "Bereit");
    // This key exists and its text is empty. A miss would give back the key itself, so the result
    // shows that the row was found.
    EXPECT_EQ(ui_text(*de.language, "eta.unknown"), "");
    for (auto* l : {&en, &de}) {
        // The match is exact: neither another case nor a mere beginning of a key finds the row.
        EXPECT_EQ(ui_text(*l->language, "status.Ready"), "status.Ready");
        EXPECT_EQ(ui_text(*l->language, "status.read"), "status.read");
        EXPECT_EQ(ui_text(*l->language, ""), "");
    }
}

// Shows the order inside a lookup. The key is searched before the language is decided, so a miss
// reads neither the variable nor the system's list.
TEST(UiText, AMissDecidesNothing) {
    Language l(std::nullopt, {"de-DE"});
    ui_text(*l.language, "no.such.key");
    ui_text_args(*l.language, "no.such.key", {{"a", "b"}});
    EXPECT_EQ(l.system->calls(), 0u);
    EXPECT_EQ(l.env->reads().size(), 0u);
    // The first hit forces the decision: the variable is unset, so de-DE from the system's list
    // makes it German, at the cost of one system call.
    EXPECT_EQ(ui_text(*l.language, "status.ready"), "Bereit");
    EXPECT_EQ(l.system->calls(), 1u);
}

// The pairs are applied in the order given, so the order can change the result. With x before
// message in the second call, {x} would not yet be in the text when its pair is tried, and it
// would stay unfilled.
TEST(UiTextArgs, FillsPairAfterPairOnTheRunningText) {
    Language en("en");
    auto& lang = *en.language;
    EXPECT_EQ(ui_text_args(lang, "status.receiving", {{"device", "Pixel"}, {"percent", "42"}}),
              "Receiving from Pixel \u2026 42 %");
    // An inserted value is searched by the later pairs, not by its own.
    EXPECT_EQ(ui_text_args(lang, "status.error", {{"message", "{x} {message}"}, {"x", "X"}}),
              "Error: X {message}");
    // A pair without its placeholder changes nothing; a placeholder without a pair stays.
    EXPECT_EQ(ui_text_args(lang, "error.open_folder", {{"nothing", "n"}, {"path", "/p"}}),
              "Cannot open /p: {error}");
    // A placeholder that occurs twice is filled twice; a missing key works on the key.
    EXPECT_EQ(ui_text_args(lang, "{a}-{a}", {{"a", "1"}}), "1-1");
    EXPECT_EQ(ui_text_args(lang, "eta.hours", {{"h", "2"}, {"min", "5"}}),
              " \u00b7 about 2 h 5 min left");
}

// True stands for German. A non-empty, valid variable decides alone, by whether it begins with de
// in either case, so even d or fr gives English on a German system. An unset, empty or undecodable
// one leaves it to the system's list.
TEST(DecideLanguage, FollowsTheVariableThenTheSystemList) {
    struct Case {
        std::optional<std::string> env;
        std::vector<std::string> listed;
        bool german;
    };
    // In the list the first usable entry wins: en-GB before de-DE gives English, while an empty
    // entry before de-CH is passed over. With nothing listed the result is English.
    const Case cases[] = {
        {"de", {}, true},
        {"DE", {"en-US"}, true},
        {"De-at", {}, true},
        {"de_DE.UTF-8", {}, true},
        {"en-DE", {"de-DE"}, false},
        {"fr", {"de-DE"}, false},
        {"d", {"de-DE"}, false},
        {"", {"de-DE"}, true},
        {"", {"en-GB", "de-DE"}, false},
        {std::nullopt, {}, false},
        {std::nullopt, {"", "de-CH"}, true},
        {std::nullopt, {"\xff\xfe", "en"}, false},
        {"\xc3\x28", {"de"}, true},  // not valid UTF-8: the system decides
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decide_language(c.env, c.listed), c.german)
            << (c.env ? *c.env : "(unset)") << " / " << c.listed.size();
    }
}

// A value of one letter is still a value, so it settles on English without a look at the German
// system list.
TEST(UiLanguage, ASingleLetterAsksNoSystemAndTheChoiceStaysFixed) {
    Language l("x", {"de-DE"});
    EXPECT_EQ(get_locale(*l.language), "en");
    EXPECT_EQ(l.system->calls(), 0u);
    // Changed after the decision, so it must have no effect. Neither the locale nor a later text
    // may switch, or one run could mix two languages.
    l.env->set("MARVOLIN_LANG", "de");
    EXPECT_EQ(get_locale(*l.language), "en");
    EXPECT_EQ(ui_text(*l.language, "menu.quit"), "Quit");
}

// Eight threads race for the first use, half through get_locale and half through a text, so both
// entry points must share one decision.
TEST(UiLanguage, IsDecidedOnceAcrossThreads) {
    Language l(std::nullopt, {"de_DE.UTF-8"});
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes its own element, and no growth can move
    // the strings meanwhile.
    std::vector<std::string> seen(8);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            seen[i] = i % 2 ? get_locale(*l.language) : ui_text(*l.language, "menu.quit");
        });
    }
    // The joins have to come before seen is read, since nothing else orders the writes of the
    // threads against the checks.
    for (auto& t : threads) {
        t.join();
    }
    // A second call would mean that two threads had each made the decision.
    EXPECT_EQ(l.system->calls(), 1u);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], i % 2 ? "de" : "Beenden");
    }
}

}  // namespace
}  // namespace marvolin::desktop
