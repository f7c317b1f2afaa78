// A window-slot state over the headless shell and a virtual clock, for the tests.
#pragma once

#include <set>

#include "platform/shell/testing/headless_host.h"
#include "src/window_slots/file.h"
#include "src/window_slots/layouts.h"

namespace qv::window_slots::testing {

// The work area equals the full bounds, so a display record built from this monitor has no space
// set aside. A zero width or height makes display_records_from_monitors skip it.
inline shell::MonitorInfo monitor(std::string name, int x, int y, unsigned w, unsigned h,
                                  double scale = 1) {
    return shell::MonitorInfo{.name = std::move(name),
                              .x = x,
                              .y = y,
                              .width = w,
                              .height = h,
                              .work_x = x,
                              .work_y = y,
                              .work_width = w,
                              .work_height = h,
                              .scale = scale};
}

// A null or empty name leaves the record's name unset, as display_records_from_monitors does for a
// monitor without one.
inline DisplayRecord display(const char* name, double x, double y, double w, double h,
                             double scale = 1) {
    DisplayRecord d;
    if (name && *name) d.name = name;
    d.x = x, d.y = y, d.width = w, d.height = h, d.scale = scale;
    d.work_x = x, d.work_y = y, d.work_width = w, d.work_height = h;
    return d;
}

// The platform handed to the slots points at `host`, and its callback captures `this`, so a
// fixture must stay at one address while `s` is in use. `s` is declared last and is therefore
// released before the host and the set it refers to.
struct SlotsFixture {
    shell::testing::HeadlessHost host;
    std::set<std::string, std::less<>> closing;
    std::shared_ptr<VirtualThreadClock> clock = std::make_shared<VirtualThreadClock>();
    std::shared_ptr<WindowSlots> s;

    explicit SlotsFixture(std::optional<fs::path> dir = std::nullopt) {
        Platform p{.host = &host,
                   .is_closing = [this](std::string_view l) { return closing.count(l) > 0; },
                   .clock = clock,
                   .started = clock->now()};
        s = open_window_slots(dir, std::move(p));
        // The tests run the poll's main-thread step themselves.
        s->screens_thread_started = true;
    }
    void advance_ms(std::int64_t ms) { clock->advance(std::chrono::milliseconds(ms)); }
    SlotsData& data() { return s->data; }
    // Adds the window on first use; a later call with the same label just replaces its frame.
    void window(const std::string& label,
                shell::WindowFrame frame = {
                    .visible = true, .inner_width = 800, .inner_height = 600}) {
        if (!host.has_window(label)) host.add_window(label);
        host.set_frame(label, frame);
    }
};

// The number is written in decimal after the prefix: market(10) gives "0x10:::marketView".
inline std::string market(int n) { return "0x" + std::to_string(n) + ":::marketView"; }

}  // namespace qv::window_slots::testing
