#pragma once
// Opening a web or mail address in the user's own programs (default browser,
// mail client). Callers check the address against the opener's scope first
// (platform/permissions.hpp).
#include "util/error.hpp"

#include <memory>
#include <string_view>

namespace korvessa::platform {

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Error: why it could not be opened.
    virtual Result<void> open(std::string_view url) = 0;
};

// The desktop's default handler for the address's scheme (GIO, falling back
// to xdg-open; never through a shell).
std::shared_ptr<UrlOpener> desktop_url_opener();

// Browser mode: opens nothing and says so (the page opens links in a tab of
// its own browser).
std::shared_ptr<UrlOpener> browser_mode_url_opener();

}  // namespace korvessa::platform
