/*
 * Serves Maps-like search, place and consent pages over loopback HTTP and records what a browser
 * does with them. The first word of the search keyword selects a scenario such as a consent
 * overlay, a hanging reply or a refused connection; the page's script then posts geolocation
 * results and consent clicks back to this server. Handlers append to shared lists under mu_ and
 * signal cv_, while the accessors hand out copies under the same mutex. Routes are installed
 * before the listening thread starts, and the destructor sets stopping_ before it stops the server
 * and joins the thread.
 */
#include "maps_fixture_server.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace korvessa::testsupport {

using nlohmann::json;

namespace {

// Makes text fit for element content and double-quoted attributes. A single quote passes through
// unchanged, as in Joe's Corner Cafe, so the result must not be put inside a single-quoted
// attribute.
std::string html_escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

// Puts a comma before a digit when the count of digits from there to the end is a multiple of
// three. For 3369 that holds at index 1, with three digits left, giving 3,369. The i > 0 test
// keeps 120 from starting with a comma. The count must not be negative, because a minus sign would
// be counted as a digit.
std::string with_thousands(int n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

// Prints four decimals, then strips the padding: -74.0060 becomes -74.006, and -74.0000 becomes
// -74 once the bare point is dropped too. The zero loop stops at the point, so zeros of the whole
// part survive.
std::string number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    std::string s = buf;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
}

// Builds the raw link, with coordinates both after the @ and in the data part. It contains plain
// ampersands, so callers pass it through html_escape before placing it in an href.
std::string place_link(const FixtureCard& c) {
    std::string slug;
    for (char ch : c.name) slug.push_back(ch == ' ' ? '+' : ch);
    std::string id = c.place_id;
    // Only the first colon is encoded, which is enough for ids made of two hex numbers joined by
    // one colon.
    if (auto colon = id.find(':'); colon != std::string::npos) id.replace(colon, 1, "%3A");
    return "https://www.google.com/maps/place/" + slug + "/@" + number(c.latitude) + "," +
           number(c.longitude) + ",17z/data=!3m1!4b1!4m6!3m5!1s" + id + "!8m2!3d" + number(c.latitude) +
           "!4d" + number(c.longitude) + "?authuser=0&hl=en&rclk=1";
}

// Unlike number(), this keeps the decimal, so a rating of 4 is shown as 4.0.
std::string rating_text(double r) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", r);
    return buf;
}

// The two escaped bytes are the UTF-8 form of a middle dot, which separates category and address.
std::string details_block(const FixtureCard& c) {
    return "<div class=\"W4Efsd\"><span>" + html_escape(c.category) +
           "</span><span> <span aria-hidden=\"true\">\xC2\xB7</span> </span><span>" + html_escape(c.address) +
           "</span></div>";
}

// Three markings of one listing, in turn: the headline with a "ZkP5Je"
// rating label; a result link whose label carries name, line feed and
// rating; the headline with the "MW4etd"/"UY7F9" spans only.
std::string organic_card(const FixtureCard& c, std::size_t index) {
    // Name and link are escaped once here, and the branches below use them in both attributes and
    // text. Escaping them again would show entity codes to the reader. Rating and review count
    // hold only digits, points and commas, so they need no escaping.
    const std::string name = html_escape(c.name);
    const std::string link = html_escape(place_link(c));
    const std::string rating = rating_text(c.rating);
    const std::string reviews = with_thousands(c.reviews);
    std::string card = "<div class=\"Nv2PK THOPZb CpccDe\" role=\"article\" aria-label=\"" + name + "\">";
    // The index is the card's position in the whole organic list, so the cycle runs on across the
    // initial and the later batches: card 7 gives 7 % 3 = 1, the label with name and rating
    // together.
    switch (index % 3) {
        case 0:
            card += "<a class=\"hfpxzc\" aria-label=\"" + name + "\" href=\"" + link + "\"></a>";
            card += "<div class=\"qBF1Pd fontHeadlineSmall\">" + name + "</div>";
            card += "<div class=\"AJB7ye\"><span class=\"ZkP5Je\" role=\"img\" aria-label=\"" + rating +
                    " stars " + reviews + " Reviews\"><span class=\"MW4etd\">" + rating +
                    "</span><span class=\"UY7F9\">(" + reviews + ")</span></span></div>";
            break;
        case 1:
            // The line feed is written as a character reference, so the parsed label contains a
            // real one while the markup stays on a single line.
            card += "<a href=\"" + link + "\" class=\"hfpxzc\" aria-label=\"" + name + "&#10;" + rating +
                    " (" + reviews + ")\"></a>";
            card += "<div class=\"qBF1Pd fontHeadlineSmall\">" + name + "</div>";
            break;
        default:
            card += "<a class=\"hfpxzc\" aria-label=\"" + name + "\" href=\"" + link + "\"></a>";
            card += "<div class=\"qBF1Pd fontHeadlineSmall\">" + name + "</div>";
            card +=
                "<span class=\"MW4etd\">" + rating + "</span><span class=\"UY7F9\">(" + reviews + ")</span>";
            break;
    }
    card += details_block(c);
    card += "<button class=\"g88MCb\" aria-label=\"Directions to " + name + "\">Directions</button></div>";
    return card;
}

// Only name and coordinates differ between sponsored cards. They share one place id, which differs
// from those of the organic cards, and their rating and review count do not appear in the
// sponsored markup.
FixtureCard sponsored_card(const std::string& name, double lat, double lng) {
    return FixtureCard{
        name, 4.1, 87, "Restaurant", "1 Promo Plaza", lat, lng, "0x1111aaaa2222bbbb:0x3333cccc4444"};
}

// One listing per sponsored form, each on a single line of the page.
std::vector<std::string> sponsored_cards() {
    // The blocks below use indexes 0 to 2, so the list must keep at least three names, and their
    // order decides which name gets which form.
    const auto& names = MapsFixtureServer::sponsored_names();
    std::vector<std::string> out;
    {
        // Here the word Sponsored exists only as an aria-label, while the visible text is Ad.
        auto c = sponsored_card(names[0], 40.7301, -73.9952);
        out.push_back(
            "<div class=\"Nv2PK THOPZb\" role=\"article\"><div class=\"jHLihd\" aria-label=\"Sponsored\">"
            "Ad</div><a class=\"hfpxzc\" href=\"" +
            html_escape(place_link(c)) + "\"></a><div class=\"qBF1Pd fontHeadlineSmall\">" +
            html_escape(c.name) + "</div>" + details_block(c) + "</div>");
    }
    {
        // Here the marker is visible text that comes after the headline, and the card itself has
        // an aria-label with the name.
        auto c = sponsored_card(names[1], 40.7311, -73.9962);
        out.push_back("<div class=\"Nv2PK THOPZb\" role=\"article\" aria-label=\"" + html_escape(c.name) +
                      "\"><a class=\"hfpxzc\" href=\"" + html_escape(place_link(c)) +
                      "\"></a><div class=\"qBF1Pd fontHeadlineSmall\">" + html_escape(c.name) +
                      "</div><span class=\"jHLihd\">Sponsored</span>" + details_block(c) + "</div>");
    }
    {
        // Here the marker is visible text before the link and headline, and the card has no
        // aria-label.
        auto c = sponsored_card(names[2], 40.7321, -73.9972);
        out.push_back(
            "<div class=\"Nv2PK THOPZb\" role=\"article\"><span class=\"jHLihd\">Sponsored</span>"
            "<a class=\"hfpxzc\" href=\"" +
            html_escape(place_link(c)) + "\"></a><div class=\"qBF1Pd fontHeadlineSmall\">" +
            html_escape(c.name) + "</div>" + details_block(c) + "</div>");
    }
    return out;
}

// Without a space, find returns npos and substr takes the whole keyword, so both "hang" and "hang
// coffee" select the hang scenario.
std::string first_word(const std::string& keyword) { return keyword.substr(0, keyword.find(' ')); }

// The fixed feed height matters for loading more cards. The six cards shown first are at least
// 96px high each, 576px together, which overflows the 500px feed and makes it scrollable; the page
// script adds further cards only on scroll events of the feed.
constexpr std::string_view kStyle = R"CSS(
body { margin: 0; font-family: sans-serif; }
#main { height: 900px; overflow-y: auto; }
div[role=feed] { height: 500px; overflow-y: auto; }
.Nv2PK { min-height: 96px; border-bottom: 1px solid #ddd; }
#consent { position: fixed; inset: 0; background: #fff; z-index: 5; padding: 40px; }
)CSS";

// The page's own script: geolocation report, the feed and its growth on
// scroll, the consent buttons.
constexpr std::string_view kPageScript = R"JS(
(function () {
  function post(path, body) {
    return fetch(path, { method: 'POST', headers: { 'Content-Type': 'application/json' },
                         body: JSON.stringify(body) });
  }
  navigator.geolocation.getCurrentPosition(function (p) {
    post('/__fixture/geo', { keyword: KEYWORD, latitude: p.coords.latitude, longitude: p.coords.longitude,
                             accuracy: p.coords.accuracy });
  }, function (e) {
    post('/__fixture/geo', { keyword: KEYWORD, error: String(e && e.message) });
  }, { timeout: 5000 });

  function lines(list) { return '\n' + list.join('\n') + '\n'; }
  var shown = false;
  function showFeed() {
    if (shown) return;
    shown = true;
    var feed = document.createElement('div');
    feed.setAttribute('role', 'feed');
    feed.setAttribute('aria-label', 'Results for ' + KEYWORD);
    feed.className = 'm6QErb';
    document.getElementById('main').appendChild(feed);
    feed.insertAdjacentHTML('beforeend', lines(FIRST.slice(0, 6)));
    setTimeout(function () { feed.insertAdjacentHTML('beforeend', lines(FIRST.slice(6))); }, 300);
    var next = 0, busy = false;
    feed.addEventListener('scroll', function () {
      if (busy || next >= MORE.length) return;
      busy = true;
      setTimeout(function () {
        feed.insertAdjacentHTML('beforeend', lines(MORE.slice(next, next + 5)));
        next += 5;
        busy = false;
      }, 50);
    });
  }
  document.querySelectorAll('[data-consent]').forEach(function (button) {
    button.addEventListener('click', function () {
      post('/__fixture/consent', { choice: button.getAttribute('data-consent') });
      if (button.getAttribute('data-dismiss') === '1') {
        var overlay = document.getElementById('consent');
        if (overlay) overlay.remove();
        showFeed();
      }
    });
  });
  if (SHOW_FEED) setTimeout(showFeed, 150);
})();
)JS";

// Returns the consent overlay for a scenario, or an empty string when there is none. In the page
// script a click on any data-consent button is posted to the server, but only one with
// data-dismiss="1" also removes the overlay and shows the feed.
std::string overlay_for(const std::string& scenario, const std::string& consent_base) {
    if (scenario == "consent-reject")
        return "<div id=\"consent\"><p>Before you continue</p>"
               "<button data-consent=\"reject\" data-dismiss=\"1\">Reject all</button> "
               "<button data-consent=\"accept\" data-dismiss=\"1\">Accept all</button></div>";
    // There is no reject button here, and More options only reports its click. The accept text
    // contains extra spaces and a line break, so an exact comparison with "Accept all" needs the
    // whitespace folded first.
    if (scenario == "consent-accept")
        return "<div id=\"consent\"><p>Before you continue</p>"
               "<button data-consent=\"more\">More options</button> "
               "<button data-consent=\"accept\" data-dismiss=\"1\">  Accept\n   all </button></div>";
    // The button has no text at all; its meaning is found only in the aria-label.
    if (scenario == "consent-label")
        return "<div id=\"consent\"><p>Before you continue</p>"
               "<button data-consent=\"accept-label\" data-dismiss=\"1\" aria-label=\"Accept "
               "all\"></button></div>";
    // Neither button has data-dismiss, so clicks are reported under their own names but the
    // overlay stays and the feed does not appear.
    if (scenario == "consent-stuck")
        return "<div id=\"consent\"><p>Before you continue</p>"
               "<button data-consent=\"reject-stuck\">Reject all</button> "
               "<button data-consent=\"accept-stuck\">Accept all</button></div>";
    // No button is offered, just a link to the consent host, so the feed stays hidden and no click
    // is reported.
    if (scenario == "consent-hostonly")
        return "<div id=\"consent\"><p>Please review your choices at <a href=\"" + consent_base +
               "/info\">our privacy page</a>.</p></div>";
    // result_page takes the empty string as permission to show the feed without a click.
    return "";
}

std::string result_page(const std::string& keyword, const std::string& scenario,
                        const std::string& consent_base) {
    // These arrays become FIRST and MORE in the page script. FIRST starts with the three sponsored
    // cards; its first six entries appear with the feed and the rest 300 ms later. MORE is added
    // five cards at a time, 50 ms after a scroll event, and scroll events during that pause are
    // ignored.
    json first = json::array();
    json more = json::array();
    for (auto& s : sponsored_cards()) first.push_back(s);
    const auto& cards = MapsFixtureServer::organic_cards();
    for (std::size_t i = 0; i < cards.size(); ++i) {
        (i < MapsFixtureServer::kInitialOrganic ? first : more).push_back(organic_card(cards[i], i));
    }
    // In this scenario both lists are emitted empty and SHOW_FEED is false, so the page has a main
    // area but no feed element.
    const bool no_feed = scenario == "nofeed";
    const std::string overlay = overlay_for(scenario, consent_base);
    // With an overlay the feed waits for a dismissing click; otherwise the script shows it 150 ms
    // after it runs.
    const bool show_at_once = overlay.empty() && !no_feed;

    // The keyword is escaped twice in different ways: html_escape for the title and label, and a
    // JSON dump for the script, where JSON strings and arrays serve as JavaScript literals. The
    // dump throws on text that is not valid UTF-8.
    std::ostringstream page;
    page << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" << html_escape(keyword)
         << " - Fixture Maps</title><style>" << kStyle << "</style></head>\n<body>\n"
         << "<div role=\"main\" id=\"main\" aria-label=\"Results for " << html_escape(keyword) << "\">"
         << (no_feed ? "<p>Nothing to list here.</p>" : "") << "</div>\n"
         << overlay << "\n<script>\nvar KEYWORD = " << json(keyword).dump()
         << ";\nvar FIRST = " << (no_feed ? "[]" : first.dump())
         << ";\nvar MORE = " << (no_feed ? "[]" : more.dump())
         << ";\nvar SHOW_FEED = " << (show_at_once ? "true" : "false") << ";\n"
         << kPageScript << "</script>\n</body></html>\n";
    return page.str();
}

// The return address travels in a hidden field and the pressed button adds set=reject or
// set=accept. The form action is a relative path, so the post goes to the host that served this
// page.
std::string consent_page(const std::string& continue_url) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Before you "
           "continue</title>"
           "</head><body><h1>Before you continue</h1><form method=\"POST\" action=\"/save\">"
           "<input type=\"hidden\" name=\"continue\" value=\"" +
           html_escape(continue_url) +
           "\"><button type=\"submit\" name=\"set\" value=\"reject\">Reject all</button> "
           "<button type=\"submit\" name=\"set\" value=\"accept\">Accept all</button></form></body></html>\n";
}

// Packs three bytes into 24 bits and writes them as four 6-bit characters, with = in place of
// missing input. The two bytes of "Ma" give 0x4D6100, hence the indexes 19, 22 and 4 and the
// output TWE=. Empty input gives an empty string.
std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char comes first because a UTF-8 byte above 0x7F may be negative as
        // a char, and its sign bits would then spill over the neighbouring bytes.
        std::uint32_t n = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) n |= std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        // One leftover byte leaves the last two characters as padding, two leftover bytes only the
        // last.
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

// The panel markup of the Maps place page for one card.
std::string place_panel(const FixtureCard& c, const std::string& website) {
    const std::string name = html_escape(c.name);
    char rating[16];
    std::snprintf(rating, sizeof rating, "%.1f", c.rating);
    // The top margin of 1400px puts the About tab below the visible part of an ordinary window, so
    // it usually has to be scrolled into view.
    std::string html = "<div role=\"main\" aria-label=\"" + name + "\"><h1 class=\"DUwDvf lfPIob\">" + name +
                       "</h1><div class=\"F7nice\"><span class=\"ceNzKf\" role=\"img\" aria-label=\"" + rating +
                       " stars \"></span><span aria-label=\"" + with_thousands(c.reviews) +
                       " reviews\">(" + with_thousands(c.reviews) + ")</span></div>"
                       "<button class=\"DkEaL\" jsaction=\"pane.wfvdle15.category\">" + html_escape(c.category) +
                       "</button>"
                       "<div role=\"tablist\"><button role=\"tab\" aria-label=\"Overview of " + name +
                       "\">Overview</button><button id=\"about-tab\" role=\"tab\" aria-label=\"About " + name +
                       "\" style=\"margin-top:1400px\">About</button></div>"
                       "<button data-item-id=\"address\" aria-label=\"Address: " + html_escape(c.address) +
                       "\"><div class=\"rogA2c\"><div class=\"Io6YTe fontBodyMedium\">" + html_escape(c.address) +
                       "</div></div></button>";
    // An empty website leaves the authority link out entirely, so the panel looks like that of a
    // place without one.
    if (!website.empty())
        html += "<a data-item-id=\"authority\" aria-label=\"Website\" href=\"" + html_escape(website) +
                "\"><div class=\"Io6YTe\">" + html_escape(website) + "</div></a>";
    // The explicit std::string turns the following + into string concatenation; a bare literal
    // could not be joined this way.
    html += std::string("<button data-item-id=\"phone:tel:+12125550142\"><div class=\"Io6YTe fontBodyMedium\">") +
            MapsFixtureServer::kPlacePhone + "</div></button>";
    // The bytes are UTF-8 for a narrow no-break space and an en dash. The literal is split before
    // AM and before 6 because A and 6 are hex digits and would be read as part of the escape; P is
    // not one, so PM needs no split.
    html += "<table><tr><td aria-label=\"Monday, 7\xE2\x80\xAF" "AM\xE2\x80\x93" "6\xE2\x80\xAFPM, Copy open hours\"></td></tr>"
            "<tr><td aria-label=\"Sunday, Closed, Copy open hours\"></td></tr></table>";
    // One review has an owner's response in a block of its own and the next has none, so both
    // shapes are on the page.
    html += "<div class=\"jftiEf fontBodyMedium\" aria-label=\"Dana K.\"><span class=\"kvMYJc\" role=\"img\" "
            "aria-label=\"5 stars \"></span><span class=\"wiI7pd\">Best espresso in town.</span>"
            "<div class=\"CDe7pd\">Response from the owner</div></div>";
    html += "<div class=\"jftiEf fontBodyMedium\" aria-label=\"Lee M.\"><span class=\"kvMYJc\" role=\"img\" "
            "aria-label=\"4 stars \"></span><span class=\"wiI7pd\">Friendly staff.</span></div>";
    return html + "</div>";
}

// The place page: the panel arrives (base64, so no marker is in the page
// before it renders) 300 ms after load; the About tab shows the description.
std::string place_page(const std::optional<FixtureCard>& card, const std::string& website) {
    // Unlike the search overlays, these consent buttons just remove the overlay in the browser and
    // report nothing to the server.
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Google Maps</title></head><body>"
        "<div id=\"consent\" style=\"position:fixed;inset:0;background:#fff;z-index:5\"><p>Before you continue</p>"
        "<button onclick=\"document.getElementById('consent').remove()\">Reject all</button> "
        "<button onclick=\"document.getElementById('consent').remove()\">Accept all</button></div>"
        "<div id=\"pane\">Loading\u2026</div>";
    // Without a card no script is written, and the pane keeps its loading text for as long as the
    // page is open.
    if (card) {
        // Base64 text needs no escaping inside a quoted script string. In the browser atob gives
        // one character per byte, so TextDecoder is needed to turn the bytes back into UTF-8 text
        // such as the dash in the opening hours. The click listener is added after the panel,
        // since the About tab does not exist before that, and each click appends the description
        // again.
        page += "<script>\nconst PANEL = \"" + base64(place_panel(*card, website)) + "\";\nconst ABOUT = \"" +
                base64(std::string("<div class=\"PYvSYb\">") + MapsFixtureServer::kPlaceDescription + "</div>") +
                "\";\n"
                "const text = (b) => new TextDecoder().decode(Uint8Array.from(atob(b), (c) => c.charCodeAt(0)));\n"
                "setTimeout(() => {\n"
                "  document.getElementById('pane').innerHTML = text(PANEL);\n"
                "  document.getElementById('about-tab').addEventListener('click', () => {\n"
                "    document.getElementById('pane').insertAdjacentHTML('beforeend', text(ABOUT));\n"
                "  });\n"
                "}, 300);\n</script>";
    }
    return page + "</body></html>\n";
}

// Returns nothing for a missing key or a value that is not a number, so a null coordinate counts
// as absent. The contains test must come first, because operator[] on a const json must not be
// used with a missing key.
std::optional<double> number_field(const json& body, const char* key) {
    if (body.contains(key) && body[key].is_number()) return body[key].get<double>();
    return std::nullopt;
}

}  // namespace

// The list is built on the first call, and the language makes that initialisation thread-safe, so
// handlers and tests can share the reference. Every value is computed from the index, which keeps
// the cards the same in each run.
const std::vector<FixtureCard>& MapsFixtureServer::organic_cards() {
    static const std::vector<FixtureCard> cards = [] {
        const char* names[] = {
            "Blue Bottle Coffee",  "Joe's Corner Cafe", "Grand Street Roasters", "Harbor Espresso Bar",
            "Little Owl Bakery",   "Maple Leaf Diner",  "Union Square Tea",      "Red Door Coffee House",
            "Morning Glory Cafe",  "Copper Kettle",     "Northside Brew Lab",    "Golden Crumb Bakery",
            "Riverside Coffee Co", "Pine & Crane",      "Lantern Tea Room",      "Sunrise Bagels",
            "Velvet Bean",         "Old Town Grind",    "Cobalt Cafe",           "Saffron Kitchen",
        };
        const char* categories[] = {"Coffee shop", "Cafe", "Bakery", "Tea house", "Diner"};
        std::vector<FixtureCard> out;
        // The bound must match the number of names. For i = 13 the card is Pine & Crane with
        // rating 3.8 + 1 * 0.1 = 3.9, 120 + 2249 + 1000 = 3369 reviews, category index 3 (Tea
        // house) and address 191 Main St.
        for (int i = 0; i < 20; ++i) {
            FixtureCard c;
            c.name = names[i];
            c.rating = 3.8 + (i % 12) * 0.1;
            c.reviews = 120 + i * 173 + (i % 4) * 1000;
            c.category = categories[i % 5];
            c.address = std::to_string(100 + i * 7) + " Main St";
            c.latitude = 40.7128 + i * 0.001;
            c.longitude = -74.006 + i * 0.001;
            char id[64];
            // Adding i to both halves makes each id unique, and the place route relies on that.
            // For i = 1 they end in 11746a and 05a164, zero-padded to six hex digits.
            std::snprintf(id, sizeof id, "0x89c259a9b3%06x:0xd134e199a4%06x", 0x117469 + i, 0x05a163 + i);
            c.place_id = id;
            out.push_back(c);
        }
        return out;
    }();
    return cards;
}

// No organic card uses any of these names, so finding one among collected results means that a
// sponsored card was taken for a listing.
const std::vector<std::string>& MapsFixtureServer::sponsored_names() {
    static const std::vector<std::string> names = {"Promo Pizza Palace", "Sponsor Sushi Bar",
                                                   "Reverse Ad Deli"};
    return names;
}

namespace {
// A loopback port that nothing listens on: bound once, then closed.
int closed_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the system to pick a free port, and getsockname then reads which one it was. If
    // any step fails, the function returns 0.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (fd >= 0) ::close(fd);
    return port;
}
}  // namespace

MapsFixtureServer::MapsFixtureServer()
    : server_(std::make_unique<httplib::Server>()), closed_port_(closed_loopback_port()) {
    // Routes come first so that no request can arrive before its handler exists. Binding comes
    // before the thread so that base_url() has its port when the constructor returns.
    install_routes();
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("maps fixture: cannot bind 127.0.0.1");
    // The loop after this keeps the constructor from returning until the server is running, so a
    // test can connect at once.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

MapsFixtureServer::~MapsFixtureServer() {
    {
        // Taking mu_ for the flag means a hanging handler cannot miss the signal between testing
        // stopping_ and going to sleep. This has to precede the join, which would otherwise wait
        // for that handler's 60 seconds.
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string MapsFixtureServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
// This is the same server and port as base_url(), but the different host name makes a browser
// treat it as another origin, so the consent redirect crosses hosts.
std::string MapsFixtureServer::consent_base_url() const {
    return "http://localhost:" + std::to_string(port_);
}

void MapsFixtureServer::install_routes() {
    // The first group is the keyword. The part after the @ must be present for a match but is not
    // used, and neither group can contain a slash.
    server_->Get(
        R"(/maps/search/([^/]+)/@([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string keyword = req.matches[1];
            const std::string scenario = first_word(keyword);
            bool consented = false;
            {
                std::lock_guard lock(mu_);
                // Recording comes before the scenario is acted on, so hanging, refused and
                // redirected loads are in page_requests() too.
                requests_.push_back({req.target, keyword, req.get_header_value("User-Agent")});
                consented = consented_.count(req.target) > 0;
            }
            cv_.notify_all();
            if (scenario == "hang") {
                // The wait releases mu_, so other handlers and accessors keep working while this
                // request hangs. It ends at shutdown or after 60 seconds, with a 503 in both
                // cases. cv_ is not signalled when hanging_ changes, so a test has to poll
                // hanging().
                std::unique_lock lock(mu_);
                ++hanging_;
                cv_.wait_for(lock, std::chrono::seconds(60), [this] { return stopping_; });
                --hanging_;
                res.status = 503;
                return;
            }
            if (scenario == "refused") {
                // The browser follows this to a port picked for having no listener, so the
                // navigation ends in a connection error instead of a page.
                res.set_redirect("http://127.0.0.1:" + std::to_string(closed_port_) + "/refused");
                return;
            }
            if (scenario == "consent-redirect" && !consented) {
                // The return address is percent-encoded as a whole; otherwise an ampersand in its
                // own query would cut the continue parameter short. After /save has stored the
                // target, the repeated request finds consented true and gets the result page.
                res.set_redirect(consent_base_url() + "/consent?continue=" +
                                 httplib::detail::encode_query_param(base_url() + req.target));
                return;
            }
            res.set_content(result_page(keyword, scenario, consent_base_url()), "text/html; charset=utf-8");
        });

    server_->Get("/maps/place/", [this](const httplib::Request& req, httplib::Response& res) {
        std::string q = req.get_param_value("q");
        // The prefix place_id: is nine characters long. Without it the id is empty, which is still
        // recorded but matches no card.
        const std::string id = q.starts_with("place_id:") ? q.substr(9) : std::string();
        std::string website;
        {
            std::lock_guard lock(mu_);
            place_ids_.push_back(id);
            website = place_website_;
        }
        cv_.notify_all();
        std::optional<FixtureCard> card;
        // Only organic cards are searched, so the shared id of the sponsored ones leads to the
        // page that stays on its loading text.
        for (const auto& c : organic_cards())
            if (c.place_id == id) card = c;
        res.set_content(place_page(card, website), "text/html; charset=utf-8");
    });

    server_->Get("/consent", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(consent_page(req.get_param_value("continue")), "text/html; charset=utf-8");
    });

    server_->Post("/save", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string back = req.get_param_value("continue");
        const std::string choice = req.get_param_value("set");
        // Only addresses under this server's own maps pages are accepted; others get a 400 and
        // leave no record. The check also guarantees that the substr below starts within the
        // string.
        if (!back.starts_with(base_url() + "/maps/")) {
            res.status = 400;
            return;
        }
        {
            std::lock_guard lock(mu_);
            // The prefix tells the two sources of clicks apart: form-accept comes from the consent
            // page, accept from an overlay.
            clicks_.push_back("form-" + choice);
            // Cutting off the base URL leaves the path and query, the same form as req.target in
            // the search route. Consent therefore covers that exact target only, and it is stored
            // before the redirect so that the next request finds it.
            consented_.insert(back.substr(base_url().size()));
        }
        cv_.notify_all();
        res.set_redirect(back);
    });

    server_->Post("/__fixture/geo", [this](const httplib::Request& req, httplib::Response& res) {
        // With exceptions turned off, a malformed body parses to a discarded value that is not an
        // object. The report is then stored with just the User-Agent, so it still counts for
        // wait_for_geo_reports().
        json body = json::parse(req.body, nullptr, false);
        FixtureGeoReport report;
        if (body.is_object()) {
            if (body.contains("keyword") && body["keyword"].is_string()) report.keyword = body["keyword"];
            report.latitude = number_field(body, "latitude");
            report.longitude = number_field(body, "longitude");
            report.accuracy = number_field(body, "accuracy");
            // The page script sends either coordinates or an error, so a denied or timed-out
            // position arrives here without numbers.
            if (body.contains("error") && body["error"].is_string()) report.error = body["error"];
        }
        report.user_agent = req.get_header_value("User-Agent");
        {
            std::lock_guard lock(mu_);
            geo_.push_back(std::move(report));
        }
        cv_.notify_all();
        res.set_content("{}", "application/json");
    });

    server_->Get("/__fixture/echo", [](const httplib::Request& req, httplib::Response& res) {
        // The wildcard lets a script on a page of any origin read the reply. A header that the
        // request lacks is echoed as an empty string.
        res.set_header("Access-Control-Allow-Origin", "*");
        res.set_content(json{{"accept_language", req.get_header_value("Accept-Language")},
                             {"user_agent", req.get_header_value("User-Agent")},
                             {"x_extra", req.get_header_value("X-Extra")}}
                            .dump(),
                        "application/json");
    });

    server_->Post("/__fixture/consent", [this](const httplib::Request& req, httplib::Response& res) {
        json body = json::parse(req.body, nullptr, false);
        // A body without a usable choice is recorded as "?", so the click is not lost.
        std::string choice = body.is_object() && body.contains("choice") && body["choice"].is_string()
                                 ? body["choice"].get<std::string>()
                                 : "?";
        {
            std::lock_guard lock(mu_);
            clicks_.push_back(choice);
        }
        cv_.notify_all();
        res.set_content("{}", "application/json");
    });
}

// Applies to place pages requested from now on; a page already delivered keeps the website it was
// built with.
void MapsFixtureServer::set_place_website(std::string url) {
    std::lock_guard lock(mu_);
    place_website_ = std::move(url);
}

std::vector<std::string> MapsFixtureServer::place_requests() const {
    std::lock_guard lock(mu_);
    return place_ids_;
}

// Returns a copy, so the caller can walk through it while handlers go on appending.
std::vector<FixturePageRequest> MapsFixtureServer::page_requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

std::vector<FixtureGeoReport> MapsFixtureServer::geo_reports() const {
    std::lock_guard lock(mu_);
    return geo_;
}

std::vector<std::string> MapsFixtureServer::consent_clicks() const {
    std::lock_guard lock(mu_);
    return clicks_;
}

// Returns true once count reports have arrived and false when the limit passes first. The count
// covers all reports since the server started, not just new ones. Other routes signal the same
// cv_, so the condition is tested again after each wake-up.
bool MapsFixtureServer::wait_for_geo_reports(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return geo_.size() >= count; });
}

// Gives the number of search requests held at this moment; it drops again as they end.
std::size_t MapsFixtureServer::hanging() const {
    std::lock_guard lock(mu_);
    return hanging_;
}

}  // namespace korvessa::testsupport
