/*
 * Shows native GTK file choosers and an error box, and carries work over to the GTK thread. File
 * dialogs may be asked for from another thread: run_chooser passes its whole body to
 * run_on_gtk_thread, which queues it on the main loop and blocks until it has run. The error box
 * makes no such hop and runs on the thread that calls it.
 */
#include "platform/desktop/dialogs.hpp"

#include <future>
#include <string>

namespace korvessa::platform::desktop {

namespace fs = std::filesystem;

namespace {

// Lives on the waiting caller's stack; the main loop gets only a pointer to it.
struct Call {
    std::function<void()> f;
    std::promise<void> done;
};

gboolean run_call(gpointer data) {
    auto* call = static_cast<Call*>(data);
    call->f();
    // Wakes the waiting thread, whose stack frame holds the call, so the call must not be touched
    // after this.
    call->done.set_value();
    // Removes the idle source; otherwise it would run again with a dangling pointer.
    return G_SOURCE_REMOVE;
}

std::string upper(std::string s) {
    // Changes ASCII letters only, whatever the locale, and leaves UTF-8 bytes as they are.
    for (char& c : s) c = static_cast<char>(g_ascii_toupper(c));
    return s;
}

using Chosen = Result<std::optional<fs::path>>;

Chosen run_chooser(GtkWindow* parent, GtkFileChooserAction action, const std::string& title,
                   const std::vector<FileFilter>& filters) {
    // Starts as a success without a path, which is what a cancelled dialog returns.
    Chosen out(boost::system::in_place_value, std::nullopt);
    // Capturing by reference works because the call does not return before the body has finished.
    run_on_gtk_thread([&] {
        GtkFileChooserNative* chooser =
            gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        for (const auto& f : filters) {
            GtkFileFilter* filter = gtk_file_filter_new();
            gtk_file_filter_set_name(filter, f.name.c_str());
            for (const auto& ext : f.extensions) {
                gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
                // Patterns are case sensitive, so "csv" adds both *.csv and *.CSV; a mixed form
                // such as .Csv matches neither.
                gtk_file_filter_add_pattern(filter, ("*." + upper(ext)).c_str());
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the filter
        }
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            // GTK gives null when the choice has no local path, for example a remote location; the
            // name is ours to free.
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
                out = Chosen(boost::system::in_place_value, fs::path(name));
                g_free(name);
            } else {
                out = Error("the chosen item is not a local file");
            }
        }
        // A native chooser is a plain object and not a widget, so it is released by unref and not
        // by gtk_widget_destroy.
        g_object_unref(chooser);
    });
    return out;
}

class GtkDialogs final : public FileDialogs {
public:
    explicit GtkDialogs(GtkWindow* parent) : parent_(parent) {}

    Chosen open_file(std::string_view title, const std::vector<FileFilter>& filters) override {
        return run_chooser(parent_, GTK_FILE_CHOOSER_ACTION_OPEN, title.empty() ? "Open" : std::string(title),
                           filters);
    }
    Chosen pick_folder(std::string_view title) override {
        return run_chooser(parent_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                           title.empty() ? "Choose a folder" : std::string(title), {});
    }

private:
    // Held without a reference, so the window must outlive the dialogs.
    GtkWindow* parent_;
};

}  // namespace

void run_on_gtk_thread(const std::function<void()>& f) {
    // Queuing from the GTK thread itself would deadlock: it would wait for a loop that only it can
    // run.
    if (on_gtk_thread()) {
        f();
        return;
    }
    Call call{f, {}};
    auto done = call.done.get_future();
    g_idle_add(run_call, &call);
    // Has no timeout, so the main loop must be running; for a dialog this lasts until the user
    // answers.
    done.wait();
}

std::shared_ptr<FileDialogs> make_gtk_dialogs(GtkWindow* parent) { return std::make_shared<GtkDialogs>(parent); }

void show_error_box(std::string_view title, std::string_view message) {
    // GTK needs null-terminated text, which a string_view does not promise.
    std::string t(title), m(message);
    // The text goes through "%s", so a percent sign in it is shown and not read as a format.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            t.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", m.c_str());
    gtk_window_set_title(GTK_WINDOW(box), t.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
}

}  // namespace korvessa::platform::desktop
