/*
 * Opens folders with the system's handler and shows the program's own windows, replying to the
 * page that asked. Both folder commands first try to create their folder, then let the opener's
 * result alone decide between a null reply and a rejection. The target folder comes from the saved
 * settings, so that command is refused until settings exist; a lookup in the running backend can
 * narrow it to a phone's subfolder. The window commands wait for nothing and reply null once the
 * window call returns.
 */
#include "app/commands/opener_commands.hpp"

#include <filesystem>
#include <system_error>

#include "app/texts/ui_text.hpp"
#include "app/windows/windows.hpp"
#include "devices.hpp"
#include "support/path.hpp"
#include "support/state_file.hpp"

namespace marvolin::desktop {

namespace asio = boost::asio;

namespace {

// The one phone's folder when exactly one is paired on a running service.
std::optional<std::filesystem::path> single_device_folder(App& app,
                                                          const std::filesystem::path& target) {
    // The name leaves the nested calls as a string of its own, so nothing refers to the device
    // store after they return. No backend, no device or two devices all give none.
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

CommandReply open_log_folder(App& app) {
    const auto folder = app.data_dir / "logs";
    // Only the opener's answer counts: it fails on its own when the folder is not there.
    (void)create_folders(folder);
    if (auto opened = app.services.windows->opener().open_path(folder); !opened) {
        return reject(opened.error().text());
    }
    return null_reply();
}

CommandReply open_target_folder(App& app) {
    auto config = load_config(config_path(app.data_dir));
    if (!config || !*config) {
        return reject_key("error.not_configured");
    }
    const std::filesystem::path target = (*config)->target_dir;
    (void)create_folders(target);
    std::filesystem::path folder = target;
    if (auto device = single_device_folder(app, target)) {
        std::error_code ec;
        // The error_code overload keeps a failed check from throwing. A phone folder that is
        // missing or cannot be checked leaves the target folder as the one to open.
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

}  // namespace marvolin::desktop
