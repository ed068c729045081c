/*
 * Accepts a text only if it parses as http or https with a non-empty host.
 */
#include "app/web_url.hpp"

#include "util/url.hpp"

namespace korvessa::app {

bool is_web_url(std::string_view text) {
    auto url = util::parse_url(text);
    return url && (url->scheme == "http" || url->scheme == "https") && url->host && !url->host->empty();
}

}  // namespace korvessa::app
