#pragma once
// Inside the desktop module: the GTK host behind platform/desktop_host.hpp.
#include "platform/desktop_host.hpp"

#include <memory>

namespace korvessa::platform::desktop {

// DesktopInterface::init and ::create.
bool init(int* argc, char*** argv);
std::unique_ptr<DesktopHost> create_host(DesktopOptions options, DesktopCallbacks callbacks);

}  // namespace korvessa::platform::desktop
