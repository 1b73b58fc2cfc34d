// The opener through GIO: the desktop's default application for an address, and the file
// manager's "show items" call for a path, with the folder itself as the fallback.
#include <gio/gio.h>

#include "host/gobject_ptr.hpp"
#include "host/window_host_factory.hpp"

namespace marvolin::desktop::host {

namespace {

// Copies the message out and then frees the error, so a caller must not touch its pointer
// afterwards. Null is accepted and gives a fixed text.
IoError take_error(GError* error) {
    IoError out = IoError::other(error ? error->message : "unknown error");
    if (error) {
        g_error_free(error);
    }
    return out;
}

Result<void> launch_default(const char* uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
        return fail(take_error(error));
    }
    return {};
}

class GioOpener final : public platform::Opener {
public:
    Result<void> open_url(std::string_view url) override {
        return launch_default(std::string(url).c_str());
    }

    // For /tmp/out/a.txt the file manager is asked to show that file; if the call fails, the
    // folder /tmp/out is opened with its default application instead.
    Result<void> reveal(const std::filesystem::path& item) override {
        GObjectPtr<GFile> file(g_file_new_for_path(item.c_str()));
        GCharPtr uri(g_file_get_uri(file.get()));
        if (show_in_file_manager(uri.get())) {
            return {};
        }
        // The root has no parent, so it is opened itself.
        GObjectPtr<GFile> parent(g_file_get_parent(file.get()));
        GCharPtr folder(g_file_get_uri(parent ? parent.get() : file.get()));
        return launch_default(folder.get());
    }

private:
    // False tells reveal to take its fallback; the reason, no session bus or a failed call, is
    // dropped here.
    static bool show_in_file_manager(const char* uri) {
        GError* error = nullptr;
        GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
        if (!bus) {
            g_clear_error(&error);
            return false;
        }
        const char* uris[] = {uri, nullptr};
        // Blocks the calling thread until the answer comes, for 5000 ms at most. The call consumes
        // the floating argument variant, so only the reply needs an unref.
        GVariant* reply = g_dbus_connection_call_sync(
            bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply) {
            g_clear_error(&error);
            return false;
        }
        g_variant_unref(reply);
        return true;
    }
};

}  // namespace

std::shared_ptr<platform::Opener> make_gio_opener() {
    return std::make_shared<GioOpener>();
}

}  // namespace marvolin::desktop::host
