/*
 * Turns two build-time macros into the folder paths tests read.
 */
#include "paths.hpp"

namespace korvessa::testing {

std::filesystem::path fixtures_dir() { return KORVESSA_TEST_FIXTURES; }
std::filesystem::path shared_dir() { return KORVESSA_SHARED_DIR; }

}  // namespace korvessa::testing
