// Saves the slots file in a loop, a little different each time, until it is killed. Every
// place of a save carries the save's number, so a reader can tell a whole file from a torn one.
// It writes "ready" once loaded, then "saved <n>" after each completed save.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "src/window_slots/file.h"

using namespace qv::window_slots;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    auto state = open_window_slots(fs::path(argv[1]));
    std::uint64_t n = 0;
    if (auto it = state->data.places.find(1); it != state->data.places.end())
        n = static_cast<std::uint64_t>(it->second[0].at);
    if (::write(1, "ready\n", 6) < 0) return 1;
    for (;;) {
        ++n;
        {
            std::lock_guard lock(state->data_mu);
            for (std::uint32_t slot = 1; slot <= kSlotCount; ++slot) {
                std::vector<Place> places;
                for (int k = 0; k < 6; ++k)
                    places.push_back(Place{.layout = "A:1920x1080@1|B:2560x1440@1.5",
                                           .x = static_cast<double>(n),
                                           .y = static_cast<double>(slot * 10 + k),
                                           .width = 1280.5,
                                           .height = 720,
                                           .at = static_cast<double>(n)});
                state->data.places[slot] = std::move(places);
            }
            ++state->data.generation;
        }
        if (!save_window_slots(*state)) return 1;
        std::string line = "saved " + std::to_string(n) + "\n";
        if (::write(1, line.data(), line.size()) < 0) return 1;
    }
}
