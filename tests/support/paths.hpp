#pragma once
// Folders the tests read from. Kept out of compile definitions so that test
// objects do not depend on where the checkout lives.
#include <filesystem>

namespace korvessa::testing {

std::filesystem::path fixtures_dir();  // tests/fixtures
std::filesystem::path shared_dir();    // the shared folder beside the checkout

}  // namespace korvessa::testing
