/*
 * Keeps the machine from going idle or to sleep by holding a logind inhibitor, which lasts as long
 * as its file descriptor stays open. set_awake compares the wanted state with fd_, so asking again
 * while the lock is held does nothing, and closing the descriptor gives the lock back. fd_ is -1
 * whenever no lock is held, also after a failed request.
 */
#include "platform/linux/logind_keep_awake.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <string>

#include "log_targets.hpp"
#include "support/log.hpp"

namespace marvolin::desktop::platform::linux_os {

namespace {

// Unlike the Windows call, a held inhibitor also refuses a suspend the user asks for.
int take_inhibitor() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        log::debug(log_target::shell, "keep-awake: no system bus",
                   {log::display("error", error->message)});
        g_error_free(error);
        return -1;
    }
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "Inhibit",
        g_variant_new("(ssss)", "idle:sleep", "Marvolin", "Receiving files from a phone", "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &fds, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        log::debug(log_target::shell, "keep-awake: inhibit refused",
                   {log::display("error", error->message)});
        g_error_free(error);
        return -1;
    }
    // The reply carries an index into the descriptor list, not a descriptor. g_unix_fd_list_get
    // returns a duplicate, which stays open after the list is released and belongs to the caller.
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    int fd = -1;
    if (fds != nullptr) {
        fd = g_unix_fd_list_get(fds, index, nullptr);
        g_object_unref(fds);
    }
    return fd;
}

}  // namespace

LogindKeepAwake::~LogindKeepAwake() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void LogindKeepAwake::set_awake(bool awake) {
    // The test of fd_ and its change are one step, so two threads cannot both take a lock and lose
    // one descriptor.
    std::lock_guard lock(mutex_);
    if (awake && fd_ < 0) {
        fd_ = take_inhibitor();
    } else if (!awake && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

}  // namespace marvolin::desktop::platform::linux_os
