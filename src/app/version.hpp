/*
 * Holds the product name and version as constants shared by its includers.
 */
#pragma once
#include <string_view>

namespace korvessa::app {

inline constexpr std::string_view kProductName = "Korvessa";
inline constexpr std::string_view kAppVersion = "3.9.1";

}  // namespace korvessa::app
