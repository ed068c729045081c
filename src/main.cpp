#include "util/paths.hpp"

#include <cstdio>

int main() {
    auto dir = korvessa::util::app_data_dir();
    std::printf("Korvessa %s\n", KORVESSA_VERSION);
    if (dir)
        std::printf("data folder: %s\n", dir->c_str());
    else
        std::printf("data folder: unavailable (%s)\n", dir.error().message.c_str());
    return 0;
}
