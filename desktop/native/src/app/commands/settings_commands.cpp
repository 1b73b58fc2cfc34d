/*
 * Reads, checks and stores the settings for the pages and carries a change through to the service.
 * A new target folder or name is trimmed and refused when empty, then the folder is created and
 * probed, and only then are the settings saved, so an unusable folder leaves the stored ones as
 * they were. The wizard's save starts nothing, its start being a separate call, while the settings
 * change restarts the service after saving. A layout change takes its turn at the gate before it
 * reads the settings and holds it until the re-sort ends.
 */
#include "app/commands/settings_commands.hpp"

#include <optional>

#include <boost/asio/use_awaitable.hpp>

#include "app/texts/ui_text.hpp"
#include "log_targets.hpp"
#include "platform/file.hpp"
#include "support/log.hpp"
#include "support/path.hpp"
#include "support/state_file.hpp"
#include "support/unicode.hpp"

namespace marvolin::desktop {

namespace asio = boost::asio;

namespace {

// The probe files the settings change and the wizard write and delete in the target folder.
constexpr std::string_view kSettingsWriteProbe = ".write-probe";
constexpr std::string_view kWizardWriteProbe = ".marvolin-write-probe";

// {"target_dir","server_name","day_folders"}
json::Json config_view_json(const Config& config) {
    json::Json out = json::Json::object();
    out["target_dir"] = path_text_lossy(config.target_dir);
    out["server_name"] = config.server_name;
    // The page knows the layout as one flag: true for day folders, false for any other layout.
    out["day_folders"] = config.folder_layout == FolderLayout::day;
    return out;
}

// {"target_dir","server_name","configured"}
json::Json wizard_defaults_json(const std::filesystem::path& target_dir,
                                std::string_view server_name, bool configured) {
    json::Json out = json::Json::object();
    out["target_dir"] = path_text_lossy(target_dir);
    out["server_name"] = std::string(server_name);
    out["configured"] = configured;
    return out;
}

// {"moved","unchanged","missing","elsewhere","errors"}
json::Json resort_report_json(const storage::ResortReport& report) {
    json::Json out = json::Json::object();
    out["moved"] = report.moved;
    out["unchanged"] = report.unchanged;
    out["missing"] = report.missing;
    out["elsewhere"] = report.elsewhere;
    out["errors"] = report.errors;
    return out;
}

// The settings file, or none when it is missing, unreadable or invalid.
std::optional<Config> stored_config(const App& app) {
    auto config = load_config(config_path(app.data_dir));
    // The outer result is empty when loading failed, the inner one when nothing is saved. The
    // views treat both as no settings, whereas load_saved_config keeps them apart to give each its
    // own text.
    if (!config || !*config) {
        return std::nullopt;
    }
    return std::move(**config);
}

// The saved settings at PATH for a command that changes them; the rejection text when they
// cannot be read or none are saved yet.
Result<Config, std::string> load_saved_config(const std::filesystem::path& path) {
    auto loaded = load_config(path);
    if (!loaded) {
        return fail(loaded.error().text());
    }
    if (!*loaded) {
        return fail(ui_text("error.not_configured"));
    }
    return std::move(**loaded);
}

// The target folder and PC name a page sent, trimmed of white space; the rejection text when
// either is empty.
struct SettingsFields {
    // Both fields are views into the text the caller passed, so they must not outlive it. The
    // commands copy the name into a string before it goes into a Config.
    std::string_view target;
    std::string_view name;
};
Result<SettingsFields, std::string> trimmed_settings_fields(std::string_view target_dir,
                                                            std::string_view server_name) {
    const std::string_view target = trim_white_space(target_dir);
    if (target.empty()) {
        return fail(ui_text("error.target_dir"));
    }
    const std::string_view name = trim_white_space(server_name);
    if (name.empty()) {
        return fail(ui_text("error.server_name"));
    }
    return SettingsFields{target, name};
}

// Writes "ok" to NAME in FOLDER, then deletes it; the write's error text on failure.
Result<void, std::string> write_probe(const std::filesystem::path& folder, std::string_view name) {
    const auto probe = folder / name;
    // An existing file of the probe's name is truncated and later deleted, so the name must not be
    // one that users give their own files.
    auto file = file::File::open(probe, file::Open::create_or_truncate);
    if (!file) {
        return fail(file.error().text());
    }
    auto written = file->write_all(std::string_view("ok"));
    if (written) {
        // The close counts as part of the write: an error it reports fails the probe even though
        // write_all succeeded. It also comes before the removal, because Windows can refuse to
        // delete a file that is still open.
        written = file->close();
    }
    (void)file::remove(probe);
    if (!written) {
        return fail(written.error().text());
    }
    return {};
}

// The target folder a page sent, created with its parents and written to once (the probe
// NAME): the rejection text of the step that failed.
Result<void, std::string> prepare_target(const std::filesystem::path& folder,
                                         std::string_view probe_name) {
    // The folders come first because opening the probe creates only the file, not its parents.
    // Each step has its own text, so the page can tell a folder that cannot be created from one
    // that cannot be written.
    if (auto created = create_folders(folder); !created) {
        return fail(ui_text_args("error.target_create", {{"error", created.error().text()}}));
    }
    if (auto probed = write_probe(folder, probe_name); !probed) {
        return fail(ui_text_args("error.target_write", {{"error", probed.error()}}));
    }
    return {};
}

}  // namespace

json::Json get_config(App& app) {
    auto config = stored_config(app);
    return config ? config_view_json(*config) : json::Json(nullptr);
}

json::Json wizard_defaults(App& app) {
    log::info(log_target::shell, "wizard_defaults invoked");
    // The last argument tells the wizard whether it shows saved values or only proposals. Settings
    // that cannot be read count as not configured and give the proposals too.
    if (auto config = stored_config(app)) {
        return wizard_defaults_json(config->target_dir, config->server_name, true);
    }
    return wizard_defaults_json(default_target_dir(), default_server_name(), false);
}

CommandReply wizard_save(App& app, std::string_view target_dir, std::string_view server_name,
                         bool day_folders) {
    log::info(log_target::shell, "wizard_save invoked",
              {log::display("target_dir", target_dir), log::display("server_name", server_name),
               log::display("day_folders", day_folders ? "true" : "false")});
    auto fields = trimmed_settings_fields(target_dir, server_name);
    if (!fields) {
        return reject(std::move(fields.error()));
    }
    const auto [target, name] = *fields;
    const std::filesystem::path target_path = path_from_utf8(target);
    if (auto prepared = prepare_target(target_path, kWizardWriteProbe); !prepared) {
        return reject(std::move(prepared.error()));
    }
    const auto path = config_path(app.data_dir);
    Config config{target_path, std::string(name), kDefaultPort,
                  day_folders ? FolderLayout::day : FolderLayout::month};
    // The wizard has no port field, so a port already saved is carried over; without this, running
    // the wizard again would reset it to kDefaultPort. Old settings that are missing or unreadable
    // leave the default in place.
    if (auto old = load_config(path); old && *old) {
        config.preferred_port = (*old)->preferred_port;
    }
    if (auto saved = save_config(path, config); !saved) {
        return reject(ui_text_args("error.config_save", {{"error", saved.error().text()}}));
    }
    return null_reply();
}

CommandReply wizard_start_command(const AppHandle& app) {
    log::info(log_target::shell, "wizard_start invoked");
    auto started = wizard_start(app);
    if (!started) {
        return reject(std::move(started.error()));
    }
    // The start can succeed as a call and still report false, which means that no service runs.
    // That case has its own key, while a real error is passed on with its text.
    if (!*started) {
        return reject_key("error.not_running");
    }
    return null_reply();
}

CommandReply save_settings(const AppHandle& app, std::string_view target_dir,
                           std::string_view server_name) {
    auto fields = trimmed_settings_fields(target_dir, server_name);
    if (!fields) {
        return reject(std::move(fields.error()));
    }
    const auto [target, name] = *fields;
    const auto path = config_path(app->data_dir);
    auto loaded = load_saved_config(path);
    if (!loaded) {
        return reject(std::move(loaded.error()));
    }
    Config config = std::move(*loaded);
    const std::filesystem::path target_path = path_from_utf8(target);
    // Saving unchanged values does nothing: no probe, no write and no restart that would interrupt
    // the service. Paths are compared with same_path, names exactly, so a change of case in the
    // name alone counts as a change.
    if (same_path(target_path, config.target_dir) && name == config.server_name) {
        return null_reply();
    }
    if (auto prepared = prepare_target(target_path, kSettingsWriteProbe); !prepared) {
        return reject(std::move(prepared.error()));
    }
    log::info(
        log_target::shell, "save_settings invoked",
        {log::display("target", path_text_lossy(target_path)), log::display("server_name", name)});
    config.target_dir = target_path;
    config.server_name = std::string(name);
    // The file is written before the restart takes the config by move, so the config must not be
    // used after the restart call.
    if (auto saved = save_config(path, config); !saved) {
        return reject(saved.error().text());
    }
    if (auto restarted = restart_backend(app, std::move(config)); !restarted) {
        return reject(std::move(restarted.error()));
    }
    return null_reply();
}

json::Json target_in_onedrive(std::string_view path) {
    return is_in_onedrive(path_from_utf8(trim_white_space(path)));
}

// The capacity of 1 is what makes this a gate: the first send fits the buffer and completes at
// once, the second waits until a receive frees the place. A capacity of 2 would let two re-sorts
// overlap.
LayoutChangeGate::LayoutChangeGate(const asio::any_io_executor& executor) : turns_(executor, 1) {}

asio::awaitable<std::shared_ptr<void>> LayoutChangeGate::enter() {
    // The channel holds one token per turn taken: a full channel makes the next call wait.
    co_await turns_.async_send(boost::system::error_code{}, asio::use_awaitable);
    // The guard points to nothing and exists for its deleter, which runs even for a null pointer
    // when the last copy goes and takes one token out, letting the next waiting call in. It
    // compares equal to null, so don't test it for success. The deleter uses this gate, which must
    // therefore outlive every guard.
    co_return std::shared_ptr<void>(
        nullptr, [this](void*) { turns_.try_receive([](boost::system::error_code) {}); });
}

asio::awaitable<CommandReply> set_folder_layout(AppHandle app, LayoutChangeGate& gate,
                                                bool day_folders) {
    // The guard stays in the coroutine's frame across all waits below, and every return gives the
    // turn back. The settings are read after this line, so a call that waited sees the layout the
    // previous one saved.
    auto turn = co_await gate.enter();
    const auto path = config_path(app->data_dir);
    auto loaded = load_saved_config(path);
    if (!loaded) {
        co_return reject(std::move(loaded.error()));
    }
    Config config = std::move(*loaded);
    const FolderLayout wanted = day_folders ? FolderLayout::day : FolderLayout::month;
    // Only the save and the restart depend on a change. Asking for the layout already in use still
    // re-sorts, which brings files left in other places into line.
    if (config.folder_layout != wanted) {
        config.folder_layout = wanted;
        if (auto saved = save_config(path, config); !saved) {
            co_return reject(saved.error().text());
        }
        if (auto restarted = co_await restart_job(app, std::move(config)); !restarted) {
            co_return reject(std::move(restarted.error()));
        }
    }
    // The core is fetched after the restart, not before it, so the re-sort works on the service
    // that runs with the new layout.
    auto core = with_running_backend(*app);
    if (!core) {
        co_return reject(std::move(core.error()));
    }
    auto report = co_await resort_job(app, std::move(*core));
    if (!report) {
        co_return reject(std::move(report.error()));
    }
    co_return resort_report_json(*report);
}

}  // namespace marvolin::desktop
