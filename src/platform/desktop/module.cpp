// The desktop module's one exported function.
#include "platform/desktop/dialogs.hpp"
#include "platform/desktop/host.hpp"

#include <type_traits>

namespace {

// Aggregate initialisation goes by position, so these four entries must follow the member order of
// DesktopInterface.
constexpr korvessa::platform::DesktopInterface kInterface{
    korvessa::platform::kDesktopInterfaceVersion,
    korvessa::platform::desktop::init,
    korvessa::platform::desktop::create_host,
    korvessa::platform::desktop::show_error_box,
};

}  // namespace

// C linkage keeps the symbol unmangled and default visibility exports it, so dlsym can find it
// under kDesktopEntryPoint.
extern "C" __attribute__((visibility("default"))) const korvessa::platform::DesktopInterface*
korvessa_desktop_interface() {
    return &kInterface;
}

static_assert(std::is_same_v<decltype(&korvessa_desktop_interface), korvessa::platform::DesktopEntryPointFn>,
              "the entry point is called through DesktopEntryPointFn");
