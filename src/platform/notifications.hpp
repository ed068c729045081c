#pragma once
// Desktop notifications. The libnotify layer talks to the session's
// notification daemon over D-Bus; a missing daemon is an error value for the
// caller to log, never a crash.
#include "util/error.hpp"

#include <memory>
#include <string_view>

namespace korvessa::platform {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows one notification. Thread-safe.
    virtual Result<void> notify(std::string_view title, std::string_view body) = 0;
};

// libnotify under the application name "Korvessa".
std::unique_ptr<Notifier> make_libnotify_notifier();

}  // namespace korvessa::platform
