#pragma once
// Maps result parsing: everything the rest of the program uses.
#include "scanner/parser/card.hpp"      // IWYU pragma: export
#include "scanner/parser/fallback.hpp"  // IWYU pragma: export
#include "scanner/parser/names.hpp"     // IWYU pragma: export
#include "scanner/parser/page.hpp"      // IWYU pragma: export
