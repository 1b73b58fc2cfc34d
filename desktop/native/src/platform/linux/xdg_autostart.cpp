/*
 * Writes the desktop entry that starts the program at login, and tells whether that entry is
 * switched off. enable builds the text anew and carries over only the two switch-off keys, so
 * enabling again does not undo a choice made in the desktop's settings. switched_off reads the
 * same path with the same parser, so both agree on what counts as off. Nothing is cached; both
 * read the environment and the file when called.
 */
#include "platform/linux/xdg_autostart.hpp"

#include <vector>

#include "support/atomic_file.hpp"
#include "support/state_file.hpp"

namespace marvolin::desktop::platform::linux_os {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kGroup = "[Desktop Entry]";
constexpr std::string_view kBlanks = " \t";

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

struct KeyValue {
    std::string_view key;
    std::string_view value;
};

// The key-value lines of the [Desktop Entry] group; blanks around "=" do not count.
std::vector<KeyValue> entry_group(std::string_view text) {
    std::vector<KeyValue> out;
    bool in_group = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        // When there is no newline, end is npos and substr takes the rest, so an unfinished last
        // line is read too.
        std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Drops the CR of a CRLF line, then the blanks that stood before it.
        if (!line.empty() && line.back() == '\r') {
            line = trim(line.substr(0, line.size() - 1));
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // Any other header ends the group, so a key under "[Desktop Action x]" is not taken
            // for one of the entry's own.
            in_group = line == kGroup;
            continue;
        }
        // The first "=" divides the line: "Exec=a b=c" has the value "a b=c".
        const auto eq = line.find('=');
        if (in_group && eq != std::string_view::npos) {
            out.push_back({trim(line.substr(0, eq)), trim(line.substr(eq + 1))});
        }
    }
    return out;
}

struct SwitchOff {
    bool hidden = false;
    bool gnome_disabled = false;
};

// A flag once set stays set, whatever later lines say. Values are compared exactly, so
// "Hidden=True" does not count.
SwitchOff switch_off_of(std::string_view entry) {
    SwitchOff s;
    for (const auto& kv : entry_group(entry)) {
        if (kv.key == "Hidden" && kv.value == "true") {
            s.hidden = true;
        } else if (kv.key == "X-GNOME-Autostart-enabled" && kv.value == "false") {
            s.gnome_disabled = true;
        }
    }
    return s;
}

}  // namespace

// Puts the argument in double quotes so that blanks do not split it: /opt/my app/x stays one
// argument.
std::string desktop_exec_argument(std::string_view argument) {
    std::string quoted = "\"";
    for (const char c : argument) {
        switch (c) {
            case '"':
            case '`':
            case '$':
                quoted += '\\';
                quoted += c;
                break;
            case '\\':
                // Escaped for the Exec rules, then each backslash doubled for the string value.
                quoted += "\\\\\\\\";
                break;
            // A single "%" would begin a field code, so "50%" is written as "50%%".
            case '%':
                quoted += "%%";
                break;
            default:
                quoted += c;
        }
    }
    quoted += '"';
    return quoted;
}

// The same input gives the same text, which lets enable see that a file is up to date. Other keys
// of the existing entry are not kept.
std::string autostart_entry(const fs::path& executable, std::optional<std::string_view> existing) {
    std::string text(kGroup);
    text += "\nType=Application\nName=Marvolin\nExec=";
    text += desktop_exec_argument(executable.native());
    text += ' ';
    text += kAutostartArg;
    text += "\nTerminal=false\n";
    // Without an existing entry neither switch-off line is written.
    const SwitchOff kept = existing ? switch_off_of(*existing) : SwitchOff{};
    if (kept.gnome_disabled) {
        text += "X-GNOME-Autostart-enabled=false\n";
    }
    if (kept.hidden) {
        text += "Hidden=true\n";
    }
    return text;
}

bool entry_switched_off(std::string_view entry) {
    const SwitchOff s = switch_off_of(entry);
    return s.hidden || s.gnome_disabled;
}

XdgAutostart::XdgAutostart(std::shared_ptr<const Environment> env,
                           std::shared_ptr<const ExecutablePath> executable)
    : env_(std::move(env)), executable_(std::move(executable)) {}

// XDG_CONFIG_HOME goes first, but only as an absolute path; a relative one falls back to ".config"
// under HOME. Nothing when neither will do.
std::optional<fs::path> XdgAutostart::entry_path() const {
    fs::path config;
    if (auto xdg = env_->get("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
        config = *xdg;
    } else if (auto home = env_->get("HOME"); home && !home->empty()) {
        config = fs::path(*home) / ".config";
    } else {
        return std::nullopt;
    }
    return config / "autostart" / kAutostartFileName;
}

Result<void, std::string> XdgAutostart::enable() {
    const auto path = entry_path();
    if (!path) {
        return fail(
            std::string("no configuration folder: neither XDG_CONFIG_HOME nor HOME is set"));
    }
    auto exe = executable_->executable_path();
    if (!exe) {
        return fail(exe.error().text());
    }
    auto existing = read_whole_file(*path);
    // A missing file is simply a first enable. Other read errors stop here, since overwriting the
    // file unread could lose a switch-off.
    if (!existing && existing.error().kind != IoKind::not_found) {
        return fail(existing.error().text());
    }
    const std::string entry =
        autostart_entry(*exe, existing ? std::optional<std::string_view>(*existing) : std::nullopt);
    // An entry that is already right is not written again; a changed executable path gives a
    // different text and goes on.
    if (existing && *existing == entry) {
        return {};
    }
    if (auto made = create_folders(path->parent_path()); !made) {
        return fail(made.error().text());
    }
    if (auto written = write_file_atomic(*path, entry); !written) {
        return fail(written.error().text());
    }
    return {};
}

bool XdgAutostart::switched_off() const {
    const auto path = entry_path();
    if (!path) {
        return false;
    }
    auto entry = read_whole_file(*path);
    // A file that is missing or cannot be read counts as not switched off.
    return entry && entry_switched_off(*entry);
}

}  // namespace marvolin::desktop::platform::linux_os
