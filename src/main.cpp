#include "app/run_app.hpp"
#include "app/version.hpp"
#include "commands/settings.hpp"
#include "commands/window.hpp"

#include <cstdio>
#include <string_view>

static_assert(std::string_view(KORVESSA_VERSION) == korvessa::app::kAppVersion,
              "the program's version and the project version differ");

int main(int argc, char** argv) {
    std::printf("Korvessa %s\n", KORVESSA_VERSION);
    std::fflush(stdout);

    korvessa::app::AppWiring wiring;
    wiring.command_areas = {
        korvessa::commands::register_settings_commands,
        korvessa::commands::register_window_commands,
    };
    return korvessa::app::run_app(argc, argv, std::move(wiring));
}
