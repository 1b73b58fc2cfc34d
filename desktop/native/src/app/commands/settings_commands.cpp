#include "app/commands/settings_commands.hpp"

#include <vector>

#include <boost/asio/use_awaitable.hpp>

#include "app/commands/native_commands.hpp"
#include "app/texts/ui_text.hpp"
#include "app/windows/windows.hpp"
#include "devices.hpp"
#include "log_targets.hpp"
#include "support/log.hpp"
#include "support/path.hpp"
#include "support/unicode.hpp"

namespace marvolin::desktop {

namespace asio = boost::asio;

namespace {

// The one phone's folder when exactly one is paired on a running service.
std::optional<std::filesystem::path> single_device_folder(App& app,
                                                          const std::filesystem::path& target) {
    auto folder_name = app.backend.with([](std::optional<Backend>& b) {
        if (!b) {
            return std::optional<std::string>();
        }
        return b->core->devices.with([](DeviceStore& store) {
            return store.devices.size() == 1
                       ? std::optional<std::string>(store.devices.front().folder_name)
                       : std::nullopt;
        });
    });
    if (!folder_name) {
        return std::nullopt;
    }
    return target / path_from_utf8(*folder_name);
}

}  // namespace

json::Json resort_report_json(const storage::ResortReport& report) {
    json::Json out = json::Json::object();
    out["moved"] = report.moved;
    out["unchanged"] = report.unchanged;
    out["missing"] = report.missing;
    out["elsewhere"] = report.elsewhere;
    out["errors"] = report.errors;
    return out;
}

json::Json missing_report_json(const service::MissingReport& report) {
    json::Json out = json::Json::object();
    out["missing"] = report.missing;
    out["forgotten"] = report.forgotten;
    out["unreachable"] = report.unreachable;
    return out;
}

json::Json list_devices(App& app) {
    auto devices = app.backend.with([](std::optional<Backend>& b) {
        if (!b) {
            return std::vector<PairedDevice>();
        }
        return b->core->devices.with([](DeviceStore& store) { return store.devices; });
    });
    json::Json out = json::Json::array();
    for (const auto& device : devices) {
        // A device record always serialises; the stored form is the reply's form.
        out.push_back(json::to_json(device).value_or(json::Json::object()));
    }
    return out;
}

json::Json get_last_run(App& app) {
    auto run = app.run_tracker.with([](RunTracker& t) { return t.last_run; });
    return run ? to_json(*run) : json::Json(nullptr);
}

CommandReply open_target_folder(App& app) {
    auto config = load_config(config_path(app.data_dir));
    if (!config || !*config) {
        return reject_key("error.not_configured");
    }
    const std::filesystem::path target = (*config)->target_dir;
    (void)create_folder(target);
    std::filesystem::path folder = target;
    if (auto device = single_device_folder(app, target)) {
        std::error_code ec;
        if (std::filesystem::is_directory(*device, ec)) {
            folder = *device;
        }
    }
    if (auto opened = app.services.windows->opener().open_path(folder); !opened) {
        return reject(ui_text_args("error.open_folder", {{"path", path_text_lossy(folder)},
                                                         {"error", opened.error().text()}}));
    }
    return null_reply();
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
    if (auto created = create_folder(target_path); !created) {
        return reject(ui_text_args("error.target_create", {{"error", created.error()}}));
    }
    if (auto probed = write_probe(target_path, kWizardWriteProbe); !probed) {
        return reject(ui_text_args("error.target_write", {{"error", probed.error()}}));
    }
    const auto path = config_path(app.data_dir);
    Config config{target_path, std::string(name), kDefaultPort,
                  day_folders ? FolderLayout::day : FolderLayout::month};
    if (auto old = load_config(path); old && *old) {
        config.preferred_port = (*old)->preferred_port;
    }
    if (auto saved = save_config(path, config); !saved) {
        return reject(ui_text_args("error.config_save", {{"error", saved.error().text()}}));
    }
    return null_reply();
}

asio::awaitable<CommandReply> open_pairing(AppHandle app) {
    open_pairing_window(app);
    co_return null_reply();
}

asio::awaitable<CommandReply> open_settings(AppHandle app) {
    open_settings_window(app);
    co_return null_reply();
}

asio::awaitable<CommandReply> open_help(AppHandle app, std::optional<std::string> node) {
    open_help_window(app, std::move(node));
    co_return null_reply();
}

LayoutChangeGate::LayoutChangeGate(const asio::any_io_executor& executor) : turns_(executor, 1) {}

asio::awaitable<std::shared_ptr<void>> LayoutChangeGate::enter() {
    // The channel holds one token per turn taken: a full channel makes the next call wait.
    co_await turns_.async_send(boost::system::error_code{}, asio::use_awaitable);
    co_return std::shared_ptr<void>(
        nullptr, [this](void*) { turns_.try_receive([](boost::system::error_code) {}); });
}

asio::awaitable<CommandReply> set_folder_layout(AppHandle app, LayoutChangeGate& gate,
                                                bool day_folders) {
    auto turn = co_await gate.enter();
    const auto path = config_path(app->data_dir);
    auto loaded = load_saved_config(path);
    if (!loaded) {
        co_return reject(std::move(loaded.error()));
    }
    Config config = std::move(*loaded);
    const FolderLayout wanted = day_folders ? FolderLayout::day : FolderLayout::month;
    if (config.folder_layout != wanted) {
        config.folder_layout = wanted;
        if (auto saved = save_config(path, config); !saved) {
            co_return reject(saved.error().text());
        }
        if (auto restarted = co_await restart_job(app, std::move(config)); !restarted) {
            co_return reject(std::move(restarted.error()));
        }
    }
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

asio::awaitable<CommandReply> missing_files(AppHandle app, bool forget) {
    auto core = with_running_backend(*app);
    if (!core) {
        co_return reject(std::move(core.error()));
    }
    auto report = co_await missing_files_job(app, std::move(*core), forget);
    if (!report) {
        co_return reject(std::move(report.error()));
    }
    co_return missing_report_json(*report);
}

}  // namespace marvolin::desktop
