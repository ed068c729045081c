#pragma once
// Result lists shaped like the ones a real scan stores: 9 to 20 business
// cards per point with every field the parser fills (about 400 bytes each),
// the same rivals seen again at many points (a pool of 30 shifted per
// point), a few listed without a place id, and the project's own business at
// its rank where it was found. Texts are made once per (variant, rank) and
// reused, so a database of millions of points is quick to write.
#include "models/scan.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace bench_rows {

inline constexpr int kVariants = 32;
inline constexpr int kPool = 30;

inline std::vector<korvessa::models::TopResult> rival_pool() {
    const char* names[] = {
        "Rohrblitz Berlin",        "Pipe Masters GmbH",      "Klempner Schulz & S\u00F6hne", "AquaFix 24/7",
        "Berliner Sanit\u00E4r",   "Heizung + Bad M\u00FCller", "Drain Doctors",             "Mitte Plumbing Co",
        "Kreuzberg Rohrreinigung", "Spree Heating Service",  "BadWerk",                    "WasserWerk Notdienst",
        "Prenzlauer Installateur", "Tempelhof Haustechnik",  "Fix-It Plumbing",            "Gas-Wasser-Scheisse K\u00F6nig",
        "Nordring Sanit\u00E4r",   "Quick Flow Plumbers",    "Charlottenburg Heizung",     "Rohr & Rinne",
        "ThermoTec Berlin",        "Pankow Klempnerei",      "Boiler Bros",                "Friedrichshain Installationen",
        "Alt-Berlin Haustechnik",  "Neuk\u00F6lln Notdienst", "City Sanit\u00E4r Service",  "Westend Plumbing",
        "Blue Tap Berlin",         "Wedding Wasserwerk"};
    const char* categories[] = {"Plumber", "Heating contractor", "Drainage service", "Bathroom remodeler",
                                "Emergency plumber"};
    std::vector<korvessa::models::TopResult> out;
    for (int i = 0; i < kPool; ++i) {
        korvessa::models::TopResult r;
        r.name = names[i];
        r.rating = 3.6 + (i % 14) * 0.1;
        r.review_count = 12 + i * 57 + (i % 5) * 310;
        r.category = categories[i % 5];
        r.address = std::to_string(3 + i * 7) + " Torstra\u00DFe, 10119 Berlin";
        r.latitude = 52.5 + i * 0.0013;
        r.longitude = 13.4 - i * 0.0011;
        // Two of them are listed without a place id (matched by name).
        if (i % 13 != 7) {
            char id[64];
            std::snprintf(id, sizeof id, "0x47a851e3c1%06x:0x8e9c1f0a2b%06x", 0x2a4f11 + i, 0x91c3d5 + i);
            r.place_id = id;
            std::string slug;
            for (char c : r.name) slug.push_back(c == ' ' ? '+' : c);
            char tail[160];
            std::snprintf(tail, sizeof tail, "/@%.4f,%.4f,17z/data=!3m1!4b1!4m6!3m5!1s%s!8m2!3d%.4f!4d%.4f", *r.latitude,
                          *r.longitude, id, *r.latitude, *r.longitude);
            r.place_url = "https://www.google.com/maps/place/" + slug + tail + "?authuser=0&hl=en&rclk=1";
        }
        if (i % 3 == 0) r.domain = "rival" + std::to_string(i) + ".example.de";
        out.push_back(std::move(r));
    }
    return out;
}

// The business of the project, as the parser lists it.
inline korvessa::models::TopResult own_card(const std::string& business_name, const std::string& place_id) {
    korvessa::models::TopResult r;
    r.name = business_name;
    r.rating = 4.7;
    r.review_count = 231;
    r.place_id = place_id;
    r.place_url = "https://www.google.com/maps/place/" + place_id + "?authuser=0&hl=en&rclk=1";
    r.domain = "own.example.de";
    r.address = "1 Hauptstra\u00DFe, 10115 Berlin";
    r.latitude = 52.5;
    r.longitude = 13.4;
    r.category = "Plumber";
    return r;
}

// texts[variant][rank]: rank 0 is "not found" (no own card); ranks 1 to 20
// put the own card at that place (the list grows to it when shorter).
inline std::vector<std::vector<std::string>> point_texts(const std::optional<korvessa::models::TopResult>& own) {
    const auto pool = rival_pool();
    std::vector<std::vector<std::string>> out(kVariants);
    for (int v = 0; v < kVariants; ++v) {
        const int count = 9 + v % 12;
        const int start = (v * 7) % kPool;
        for (int rank = 0; rank <= 20; ++rank) {
            std::vector<korvessa::models::TopResult> cards;
            for (int j = 0; j < count; ++j) cards.push_back(pool[static_cast<std::size_t>((start + j) % kPool)]);
            if (own && rank > 0) {
                while (static_cast<int>(cards.size()) < rank)
                    cards.push_back(pool[static_cast<std::size_t>((start + static_cast<int>(cards.size())) % kPool)]);
                cards[static_cast<std::size_t>(rank - 1)] = *own;
            }
            out[static_cast<std::size_t>(v)].push_back(korvessa::models::serialize_top_results(cards));
            if (!own) break;  // the same text for every rank
        }
    }
    return out;
}

inline const std::string& pick(const std::vector<std::vector<std::string>>& texts, unsigned variant,
                               std::optional<long long> rank) {
    const auto& row = texts[variant % texts.size()];
    const std::size_t r = rank && *rank >= 1 && *rank <= 20 ? static_cast<std::size_t>(*rank) : 0;
    return row[r < row.size() ? r : 0];
}

}  // namespace bench_rows
