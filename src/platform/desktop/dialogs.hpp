#pragma once
// Inside the desktop module: file dialogs and the message box on GTK.
#include "platform/dialogs.hpp"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string_view>

namespace korvessa::platform::desktop {

// True on the thread that initialised GTK.
bool on_gtk_thread();

// Runs f on the GTK thread and waits for it (directly when already there).
void run_on_gtk_thread(const std::function<void()>& f);

// Dialogs over `parent` (which outlives them).
std::shared_ptr<FileDialogs> make_gtk_dialogs(GtkWindow* parent);

// DesktopInterface::show_error_box.
void show_error_box(std::string_view title, std::string_view message);

}  // namespace korvessa::platform::desktop
