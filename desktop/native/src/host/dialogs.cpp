/*
 * Shows two GTK dialogs without blocking: each function builds its dialog, moves the caller's
 * callback to the heap, connects it to the dialog's response signal and returns while the dialog
 * is still open. The answer arrives later from the main loop, where the handler takes the callback
 * back, disposes of the dialog and then calls it with the result. The parent may be null, and then
 * neither dialog is modal.
 */
#include "host/dialogs.hpp"

#include <memory>

#include "host/gobject_ptr.hpp"

namespace marvolin::desktop::host {

namespace {

GtkMessageType message_type(platform::MessageKind kind) {
    switch (kind) {
        case platform::MessageKind::warning:
            return GTK_MESSAGE_WARNING;
        case platform::MessageKind::error:
            return GTK_MESSAGE_ERROR;
        case platform::MessageKind::info:
            break;
    }
    return GTK_MESSAGE_INFO;
}

// GTK hands a signal handler one plain pointer, so the callback travels in this heap record. The
// response handler takes it into a unique_ptr, which frees it after the call.
template <class Done>
struct Pending {
    Done done;
};

}  // namespace

void run_folder_dialog(GtkWindow* parent, const platform::FolderDialog& dialog,
                       std::function<void(std::optional<std::string>)> done) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        dialog.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);
    if (dialog.default_path) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser),
                                            dialog.default_path->c_str());
    }
    auto* pending = new Pending<decltype(done)>{std::move(done)};
    g_signal_connect(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
            std::unique_ptr<Pending<std::function<void(std::optional<std::string>)>>> owned(
                static_cast<Pending<std::function<void(std::optional<std::string>)>>*>(data));
            std::optional<std::string> path;
            // Cancelling or closing the dialog gives another response and leaves the path empty,
            // as does a choice without a local file name.
            if (response == GTK_RESPONSE_ACCEPT) {
                GCharPtr chosen(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)));
                if (chosen) {
                    path = chosen.get();
                }
            }
            // A native chooser belongs to its maker, not to GTK's toplevel list, so this drops the
            // reference taken when it was made.
            g_object_unref(native);
            owned->done(std::move(path));
        }),
        pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void run_ask_dialog(GtkWindow* parent, const platform::AskDialog& dialog,
                    std::function<void(bool)> done) {
    // The message goes in as data ("%s"), never as a format; its empty lines stay.
    GtkWidget* box = gtk_message_dialog_new(parent, parent ? GTK_DIALOG_MODAL : GtkDialogFlags{},
                                            message_type(dialog.kind), GTK_BUTTONS_NONE, "%s",
                                            dialog.message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), dialog.title.c_str());
    // Without a cancel label the box only informs: OK alone.
    if (!dialog.cancel_label.empty()) {
        gtk_dialog_add_button(GTK_DIALOG(box), dialog.cancel_label.c_str(), GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(box), dialog.ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    auto* pending = new Pending<decltype(done)>{std::move(done)};
    g_signal_connect(box, "response",
                     G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                         std::unique_ptr<Pending<std::function<void(bool)>>> owned(
                             static_cast<Pending<std::function<void(bool)>>*>(data));
                         gtk_widget_destroy(GTK_WIDGET(self));
                         // The OK response alone counts as yes: the cancel button and closing the
                         // window through its frame both give false.
                         owned->done(response == GTK_RESPONSE_OK);
                     }),
                     pending);
    gtk_widget_show(box);
}

}  // namespace marvolin::desktop::host
