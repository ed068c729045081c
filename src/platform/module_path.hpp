#pragma once
// Where the program finds its run-time modules (korvessa-desktop.so,
// korvessa-images.so): beside the program, as a build tree has them, else in
// <prefix>/lib/korvessa for a program installed as <prefix>/bin/korvessa.
// Only places derived from the program's own resolved location are looked
// in: never the current folder, nor the loader's search path.
#include "util/error.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace korvessa::platform {

// The modules' folder relative to the installation prefix.
inline constexpr const char* kInstalledModuleDir = "lib/korvessa";

// The places a module named file_name is looked for, first choice first,
// for the program at `program` (an absolute, resolved path).
std::vector<std::filesystem::path> module_candidates(const std::filesystem::path& program,
                                                     std::string_view file_name);

// The first candidate that exists, else the first one (so that a failed load
// names where the module was expected).
std::filesystem::path find_module(const std::filesystem::path& program, std::string_view file_name);

// The module file to load: the file named by the environment variable `env`
// when it is set, else find_module for the running program; an error when
// the running program's location cannot be read.
Result<std::filesystem::path> module_path(std::string_view file_name, const char* env);

}  // namespace korvessa::platform
