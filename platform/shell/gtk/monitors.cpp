// The monitors as RandR lists them: names as RandR gives them (also monitors defined with
// `xrandr --setmonitor`, which GDK leaves out), work areas from the window manager.

#include "platform/shell/gtk/window_backend.h"

// Xlib defines macros (Status, None, Bool) that clash with our names: it comes last.
// clang-format off
#include <gdk/gdkx.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>
// clang-format on

#include <algorithm>
#include <optional>

namespace qv::shell::gtk {
namespace {

// Works for a display of any kind, so monitors() falls back to it whenever RandR can't answer.
// Without a default display the list is empty.
std::vector<Monitor> gdk_monitors() {
    std::vector<Monitor> out;
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return out;
    for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
        GdkMonitor* gm = gdk_display_get_monitor(d, i);
        GdkRectangle g, wa;
        gdk_monitor_get_geometry(gm, &g);
        gdk_monitor_get_workarea(gm, &wa);
        // GDK gives geometry and work area in logical units, while Monitor holds physical pixels:
        // at scale 2, a width of 1920 becomes 3840. Positions are multiplied too.
        int s = std::max(1, gdk_monitor_get_scale_factor(gm));
        Monitor m;
        if (const char* model = gdk_monitor_get_model(gm)) m.name = model;
        m.x = g.x * s, m.y = g.y * s, m.width = g.width * s, m.height = g.height * s;
        m.area_x = wa.x * s, m.area_y = wa.y * s, m.area_width = wa.width * s,
        m.area_height = wa.height * s;
        m.scale = s;
        m.primary = gdk_monitor_is_primary(gm);
        out.push_back(m);
    }
    return out;
}

// The window manager's work area of the current desktop, in device pixels.
std::optional<GdkRectangle> net_workarea(Display* dpy, Window root) {
    // True asks only for an atom that already exists, so None means that nothing on this X server
    // has named the property yet.
    Atom workarea = XInternAtom(dpy, "_NET_WORKAREA", True);
    if (workarea == None) return std::nullopt;
    long desktop = 0;
    Atom current = XInternAtom(dpy, "_NET_CURRENT_DESKTOP", True);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (current != None &&
        XGetWindowProperty(dpy, root, current, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1 && format == 32) {
        // Xlib hands over format 32 items as an array of long, even where long has 64 bits, so the
        // cast must not be to a 32-bit type.
        desktop = reinterpret_cast<long*>(data)[0];
    }
    if (data) XFree(data);
    // Cleared so that a failed second read can't lead to freeing the first buffer again.
    data = nullptr;
    std::optional<GdkRectangle> out;
    if (XGetWindowProperty(dpy, root, workarea, 0, 4096, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32 && count >= 4) {
        auto* v = reinterpret_cast<long*>(data);
        // Each desktop takes four values: x, y, width, height. Desktop 2 needs indices 8 to 11; if
        // only 4 values came back, the first desktop's area is used.
        if (desktop < 0 || static_cast<unsigned long>(desktop * 4 + 3) >= count) desktop = 0;
        out = GdkRectangle{static_cast<int>(v[desktop * 4]), static_cast<int>(v[desktop * 4 + 1]),
                           static_cast<int>(v[desktop * 4 + 2]),
                           static_cast<int>(v[desktop * 4 + 3])};
    }
    if (data) XFree(data);
    return out;
}

}  // namespace

std::vector<Monitor> monitors() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return gdk_monitors();
    Display* dpy = gdk_x11_display_get_xdisplay(d);
    Window root = gdk_x11_get_default_root_xwindow();
    int event_base, error_base, major = 0, minor = 0;
    // XRRGetMonitors needs RandR 1.5, on the server as well as in the library.
    if (!XRRQueryExtension(dpy, &event_base, &error_base) ||
        !XRRQueryVersion(dpy, &major, &minor) || major < 1 || (major == 1 && minor < 5))
        return gdk_monitors();
    int n = 0;
    XRRMonitorInfo* info = XRRGetMonitors(dpy, root, True, &n);
    if (!info || n <= 0) {
        if (info) XRRFreeMonitors(info);
        return gdk_monitors();
    }
    // RandR reports no scale factor, so GDK's value for the primary monitor, or else the first
    // one, is applied to every entry.
    int scale = 1;
    if (GdkMonitor* pm = gdk_display_get_primary_monitor(d))
        scale = gdk_monitor_get_scale_factor(pm);
    else if (gdk_display_get_n_monitors(d) > 0)
        scale = gdk_monitor_get_scale_factor(gdk_display_get_monitor(d, 0));
    auto wa = net_workarea(dpy, root);
    std::vector<Monitor> out;
    for (int i = 0; i < n; ++i) {
        const XRRMonitorInfo& r = info[i];
        Monitor m;
        if (char* name = XGetAtomName(dpy, r.name)) {
            m.name = name;
            XFree(name);
        }
        m.x = r.x, m.y = r.y, m.width = r.width, m.height = r.height;
        m.area_x = m.x, m.area_y = m.y, m.area_width = m.width, m.area_height = m.height;
        // The work area spans the whole desktop, so each monitor takes its overlap with it. A
        // 1920x1080 monitor at x 1920 and a work area of 3840x1053 at 0,27 give 1920x1053 at
        // 1920,27. Without an overlap the full monitor stays.
        if (wa) {
            int x0 = std::max(m.x, wa->x), y0 = std::max(m.y, wa->y);
            int x1 = std::min(m.x + m.width, wa->x + wa->width),
                y1 = std::min(m.y + m.height, wa->y + wa->height);
            if (x1 > x0 && y1 > y0)
                m.area_x = x0, m.area_y = y0, m.area_width = x1 - x0, m.area_height = y1 - y0;
        }
        m.scale = std::max(1, scale);
        m.primary = r.primary;
        out.push_back(std::move(m));
    }
    XRRFreeMonitors(info);
    // The screen's automatic monitor stays listed beside monitors defined without outputs; a
    // monitor that exactly covers two or more others is that one and is left out.
    std::vector<Monitor> kept;
    // Compares against the full list, not the kept one, so the result doesn't depend on the order
    // of the monitors.
    for (std::size_t i = 0; i < out.size(); ++i) {
        long covered = 0;
        int inside = 0;
        for (std::size_t j = 0; j < out.size(); ++j) {
            if (i == j) continue;
            const auto &a = out[i], &b = out[j];
            if (b.x >= a.x && b.y >= a.y && b.x + b.width <= a.x + a.width &&
                b.y + b.height <= a.y + a.height) {
                ++inside;
                covered += static_cast<long>(b.width) * b.height;
            }
        }
        // Nine tenths of the area is enough. A 3840x1080 entry over two of 1920x1080 has covered
        // 4147200, above the limit of 3732480, and is dropped. With a single monitor inside, it
        // stays. The casts to long come before the multiplication to widen the product.
        if (inside >= 2 && covered >= static_cast<long>(out[i].width) * out[i].height * 9 / 10)
            continue;
        kept.push_back(out[i]);
    }
    return kept;
}

}  // namespace qv::shell::gtk
