/*
 * Builds the Maps address of a place, trimming the id and percent-encoding it byte by byte.
 */
#include "reports/gbp.hpp"

#include "util/text.hpp"

namespace korvessa::reports {

std::string maps_place_url(std::string_view place_id, const scanner::browser::Endpoints& endpoints) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = endpoints.maps_base_url + "/maps/place/?q=place_id:";
    // The byte must be unsigned, or the shift below could give a negative index. For example, 0xC3
    // gives "%C3": index 12, then 3.
    for (unsigned char c : util::trim_unicode(place_id)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace korvessa::reports
