/*
 * Carries out the page commands that read or change the stored settings, control pairing and
 * devices, and open the log folder. Reads of the settings go through stored_config, which treats
 * every failure as no settings, while changes go through load_saved_config, which keeps the reason
 * for the page. A settings change checks its input and the target folder before it writes the
 * settings file, and restarts the service last. Commands on the running service work inside the
 * Backend lock and reject when it is empty.
 */
#include "app/commands/native_commands.hpp"

#include <optional>
#include <system_error>

#include "app/status/status_presentation.hpp"
#include "app/texts/ui_text.hpp"
#include "devices.hpp"
#include "log_targets.hpp"
#include "platform/file.hpp"
#include "service/pairing_offer.hpp"
#include "support/log.hpp"
#include "support/path.hpp"
#include "support/unicode.hpp"

namespace marvolin::desktop {

namespace {

// The settings file, or none when it is missing, unreadable or invalid.
std::optional<Config> stored_config(const App& app) {
    // Two tests: the load itself may fail, or succeed with nothing stored. Both end as no value
    // here, so callers cannot tell a broken file from a missing one.
    auto config = load_config(config_path(app.data_dir));
    if (!config || !*config) {
        return std::nullopt;
    }
    return std::move(**config);
}

}  // namespace

json::Json config_view_json(const Config& config) {
    json::Json out = json::Json::object();
    out["target_dir"] = path_text_lossy(config.target_dir);
    out["server_name"] = config.server_name;
    // The page gets a plain bool: true for FolderLayout::day and false for whatever other layout
    // is stored.
    out["day_folders"] = config.folder_layout == FolderLayout::day;
    return out;
}

json::Json wizard_defaults_json(const std::filesystem::path& target_dir,
                                std::string_view server_name, bool configured) {
    json::Json out = json::Json::object();
    out["target_dir"] = path_text_lossy(target_dir);
    out["server_name"] = std::string(server_name);
    out["configured"] = configured;
    return out;
}

json::Json pairing_info_json(const PairingPayload& payload, std::string svg, std::uint16_t port) {
    json::Json out = json::Json::object();
    out["svg"] = std::move(svg);
    out["pair_url"] = pairing_link(payload);
    out["payload_json"] = pairing_payload_json(payload);
    out["server_name"] = payload.name;
    out["port"] = port;
    out["hints"] = payload.hints;
    out["fingerprint"] = payload.fp;
    return out;
}

json::Json get_status(App& app) {
    // The status is copied under its lock and turned into JSON after the lock is released.
    return to_json(app.shown_status.with([](DisplayStatus& s) { return s; }));
}

json::Json get_config(App& app) {
    auto config = stored_config(app);
    return config ? config_view_json(*config) : json::Json(nullptr);
}

json::Json wizard_defaults(App& app) {
    log::info(log_target::shell, "wizard_defaults invoked");
    // "configured" tells the page which case it got: true with the stored values, false with the
    // proposed ones. A settings file that cannot be read also counts as not configured.
    if (auto config = stored_config(app)) {
        return wizard_defaults_json(config->target_dir, config->server_name, true);
    }
    return wizard_defaults_json(default_target_dir(), default_server_name(), false);
}

CommandReply pairing_start(App& app) {
    log::info(log_target::shell, "pairing_start invoked");
    // The Backend lock is held throughout, so the offer belongs to the service that runs now.
    return app.backend.with([](std::optional<Backend>& b) -> CommandReply {
        if (!b) {
            return reject_key("error.not_running");
        }
        // Port, payload and QR image are made in this order because each feeds the next: the offer
        // is started for the port, and the image is drawn from the offer's payload.
        const std::uint16_t port = b->server.port();
        PairingPayload payload = service::start_pairing(*b->core, port);
        auto svg = pairing_qr_svg(payload);
        if (!svg) {
            return reject(std::move(svg.error().message));
        }
        return pairing_info_json(payload, std::move(*svg), port);
    });
}

CommandReply pairing_stop(App& app) {
    if (auto stopped = stop_pairing(app); !stopped) {
        return reject(std::move(stopped.error()));
    }
    return null_reply();
}

CommandReply remove_device(App& app, std::string_view fingerprint) {
    // The outer optional is empty when no service runs, and only then is the status update below
    // skipped. The inner Result carries the store's own failure or whether a phone was removed.
    auto removed = app.backend.with([&](std::optional<Backend>& b) -> std::optional<Result<bool>> {
        if (!b) {
            return std::nullopt;
        }
        return b->core->devices.with(
            [&](DeviceStore& store) { return remove_paired_device(store, fingerprint); });
    });
    if (!removed) {
        return reject_key("error.not_running");
    }
    // After both locks: the tray and the pages follow the change, also after a failed write.
    handle_core_status(app);
    if (!*removed) {
        return reject(removed->error().text());
    }
    return json::Json(**removed);
}

Result<void, std::string> create_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    // The error code form reports a failure without throwing a filesystem error. Success is judged
    // by ec and not by the returned bool, which is false when the folder is already there.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        return fail(IoError::from_error_code(ec).text());
    }
    return {};
}

// The result holds views and no copies, so it is valid only as long as the text behind both
// parameters. The target is checked first: with both fields blank the page is told about the
// folder, not the name.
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

// Keeps apart what stored_config merges: a failed load gives its own error text, and a load that
// finds nothing gives "error.not_configured".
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

Result<void, std::string> write_probe(const std::filesystem::path& folder, std::string_view name) {
    const auto probe = folder / name;
    // A file that already has this name in the folder is emptied here and deleted below, so the
    // name must be one that nobody stores data under.
    auto file = file::File::open(probe, file::Open::create_or_truncate);
    if (!file) {
        return fail(file.error().text());
    }
    auto written = file->write_all(std::string_view("ok"));
    // A write can be accepted and still fail when the file is closed, so the close counts too. It
    // is tried only after a good write, which keeps the first error as the one reported.
    if (written) {
        written = file->close();
    }
    (void)file::remove(probe);
    // Reported only now, so that the probe is removed after a failed write as well. The outcome of
    // the removal itself does not count.
    if (!written) {
        return fail(written.error().text());
    }
    return {};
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
    // The change starts from the stored settings, so fields this command does not set, such as the
    // folder layout, keep their values.
    Config config = std::move(*loaded);
    const std::filesystem::path target_path = path_from_utf8(target);
    // Nothing changed means no folder is touched, no file is written and the service is not
    // restarted. With the name "PC" stored, sending " PC " and the same folder ends here, since
    // the fields are already trimmed; sending "PC2" goes on.
    if (same_path(target_path, config.target_dir) && name == config.server_name) {
        return null_reply();
    }
    // The folder is created and then probed before anything is saved, so a target that cannot be
    // written to leaves the stored settings as they were.
    if (auto created = create_folder(target_path); !created) {
        return reject(ui_text_args("error.target_create", {{"error", created.error()}}));
    }
    if (auto probed = write_probe(target_path, kSettingsWriteProbe); !probed) {
        return reject(ui_text_args("error.target_write", {{"error", probed.error()}}));
    }
    log::info(
        log_target::shell, "save_settings invoked",
        {log::display("target", path_text_lossy(target_path)), log::display("server_name", name)});
    config.target_dir = target_path;
    config.server_name = std::string(name);
    // Saved before the restart, so when the restart fails the page gets a rejection but the new
    // settings are already stored. The restart comes last also because it takes the config over by
    // move.
    if (auto saved = save_config(path, config); !saved) {
        return reject(saved.error().text());
    }
    if (auto restarted = restart_backend(app, std::move(config)); !restarted) {
        return reject(std::move(restarted.error()));
    }
    return null_reply();
}

CommandReply open_log_folder(App& app) {
    const auto folder = app.data_dir / "logs";
    // Only the opener's answer counts: it fails on its own when the folder is not there.
    (void)create_folder(folder);
    if (auto opened = app.services.windows->opener().open_path(folder); !opened) {
        return reject(opened.error().text());
    }
    return null_reply();
}

json::Json target_in_onedrive(std::string_view path) {
    // Works on the text alone and needs no running service or stored settings, so the page can ask
    // about a folder before it is saved.
    return is_in_onedrive(path_from_utf8(trim_white_space(path)));
}

CommandReply wizard_start_command(const AppHandle& app) {
    log::info(log_target::shell, "wizard_start invoked");
    // Three outcomes: a failed start gives its own text, a start that succeeds with false gives
    // "error.not_running", and true gives the null reply.
    auto started = wizard_start(app);
    if (!started) {
        return reject(std::move(started.error()));
    }
    if (!*started) {
        return reject_key("error.not_running");
    }
    return null_reply();
}

}  // namespace marvolin::desktop
