// The window and webview services: the pages list, create, place, decorate and close windows.
// Positions and sizes cross the bridge in physical pixels; GTK works in logical ones (physical
// divided by the window's scale factor).

#include <algorithm>
#include <cmath>

#include "platform/shell/events.h"
#include "platform/shell/gtk/window_backend.h"

namespace qv::shell::gtk {
namespace {

using services::ServiceMap;

// A string label wins even when it is empty; only a missing or non-string one falls back to the
// calling window. With no caller either, the result is an empty label, which the handlers then
// look up like any other.
std::string arg_label(const ServiceCall& call) {
    if (call.args.contains("label") && call.args["label"].is_string())
        return call.args["label"].get<std::string>();
    return call.caller ? call.caller->label : std::string();
}

// Kept at 1 or more because read_pair divides by it and the readers multiply sizes by it.
int scale_of(const NativeWindow& w) { return std::max(1, gtk_widget_get_scale_factor(w.window)); }

Json xy(int x, int y) { return Json{{"x", x}, {"y", y}}; }
Json wh(int w, int h) { return Json{{"width", w}, {"height", h}}; }

// {"type": "Logical" | "Physical", "x", "y"} (or "width", "height") as logical pixels.
Result<std::pair<double, double>> read_pair(const Json& args, const char* a, const char* b,
                                            int scale) {
    // The pair may sit under "value" or directly in the arguments; when "value" is present it is
    // the only place looked at, even if it has the wrong shape.
    const Json* v = args.contains("value") ? &args["value"] : &args;
    if (!v->is_object() || !v->contains(a) || !v->contains(b) || !(*v)[a].is_number() ||
        !(*v)[b].is_number())
        return make_error(std::string("invalid args `value`: expected {type, ") + a + ", " + b +
                          "}");
    double x = (*v)[a].get<double>(), y = (*v)[b].get<double>();
    // The bound of a million also keeps the later rounding to int within range. Negative numbers
    // pass, since a position may lie left of or above the origin.
    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e6 || std::abs(y) > 1e6)
        return make_error(std::string("invalid args `value`: ") + a + " and " + b +
                          " must be finite");
    std::string type = v->value("type", "Logical");
    // The division is in floating point, so halves survive: physical 101 at scale 2 gives 50.5,
    // and the caller decides how to round it.
    if (type == "Physical") return std::pair{x / scale, y / scale};
    if (type != "Logical") return make_error("invalid args `value`: unknown unit " + type);
    return std::pair{x, y};
}

// Looks for a boolean under the command's own key, then under "value". A non-boolean under the
// first key does not stop the search, and out is left untouched when the result is false.
bool read_bool(const ServiceCall& call, const char* key, bool& out) {
    const Json& a = call.args;
    if (a.contains(key) && a[key].is_boolean()) {
        out = a[key].get<bool>();
        return true;
    }
    if (a.contains("value") && a["value"].is_boolean()) {
        out = a["value"].get<bool>();
        return true;
    }
    return false;
}

// A window that is not yet realized has no GdkWindow, so it reports no state flags and counts as
// neither minimized nor fullscreen.
GdkWindowState state_of(const NativeWindow& w) {
    GdkWindow* g = gtk_widget_get_window(w.window);
    return g ? gdk_window_get_state(g) : static_cast<GdkWindowState>(0);
}

// Outer frame rectangle in logical pixels (the window's own when not mapped or without a frame).
GdkRectangle outer_rect(const NativeWindow& w) {
    GdkRectangle r{};
    GdkWindow* g = gtk_widget_get_window(w.window);
    // A hidden window can still own a GdkWindow, so being mapped is tested as well before its
    // frame is asked for.
    if (g && gtk_widget_get_mapped(w.window)) {
        gdk_window_get_frame_extents(g, &r);
        return r;
    }
    gtk_window_get_position(GTK_WINDOW(w.window), &r.x, &r.y);
    gtk_window_get_size(GTK_WINDOW(w.window), &r.width, &r.height);
    return r;
}

// Like outer_rect, but the position is that of the window's content, without the frame the window
// manager draws around it. The result is in logical pixels too.
GdkRectangle inner_rect(const NativeWindow& w) {
    GdkRectangle r{};
    GdkWindow* g = gtk_widget_get_window(w.window);
    if (g && gtk_widget_get_mapped(w.window)) {
        gdk_window_get_origin(g, &r.x, &r.y);
    } else {
        gtk_window_get_position(GTK_WINDOW(w.window), &r.x, &r.y);
    }
    // The size comes from GTK in both cases; only the source of the position depends on the window
    // being mapped.
    gtk_window_get_size(GTK_WINDOW(w.window), &r.width, &r.height);
    return r;
}

// Picks the monitor that shares the largest area with the rectangle, which must be in physical
// pixels like the monitors. The result points into ms, so the caller has to keep that vector alive
// while using it.
const Monitor* best_monitor(const std::vector<Monitor>& ms, int x, int y, int width, int height) {
    const Monitor* best = nullptr;
    long best_area = -1;
    for (const auto& m : ms) {
        // Width of the overlap, zero or negative when the two are apart. A window from x 1800 to
        // 2200 over monitors meeting at 1920 overlaps them by 120 and 280, so at equal height the
        // second one wins.
        long w = std::min(x + width, m.x + m.width) - std::max(x, m.x);
        long h = std::min(y + height, m.y + m.height) - std::max(y, m.y);
        long area = (w > 0 && h > 0) ? w * h : 0;
        // The strict comparison leaves a tie with the earlier monitor in the list.
        if (area > best_area) {
            best_area = area;
            best = &m;
        }
    }
    // The first monitor always beats the starting -1, even with no overlap, so the area is tested
    // again here to return null for a rectangle that touches no monitor.
    return best_area > 0 ? best : nullptr;
}

}  // namespace

// Takes a snapshot of the window in physical pixels: GTK's logical rectangles are multiplied by
// the scale here, so an outer x of 100 at scale 2 is stored as 200.
WindowFrame window_frame_of(const NativeWindow& w) {
    int s = scale_of(w);
    GdkRectangle outer = outer_rect(w), inner = inner_rect(w);
    GdkWindowState state = state_of(w);
    // Sizes are held at zero or above before the unsigned cast, where a negative number would turn
    // into a huge one.
    return WindowFrame{
        .minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0,
        .visible = static_cast<bool>(gtk_widget_get_visible(w.window)),
        .maximized = static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(w.window))),
        .focused = static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w.window))),
        .outer_x = outer.x * s,
        .outer_y = outer.y * s,
        .inner_width = static_cast<unsigned>(std::max(0, inner.width * s)),
        .inner_height = static_cast<unsigned>(std::max(0, inner.height * s)),
        .scale = static_cast<double>(s),
    };
}

// Monitor rectangles are already physical, so they are copied without scaling; only the sizes are
// kept from going negative before they become unsigned.
MonitorInfo monitor_info(const Monitor& m) {
    return MonitorInfo{.name = m.name,
                       .x = m.x,
                       .y = m.y,
                       .width = static_cast<unsigned>(std::max(0, m.width)),
                       .height = static_cast<unsigned>(std::max(0, m.height)),
                       .work_x = m.area_x,
                       .work_y = m.area_y,
                       .work_width = static_cast<unsigned>(std::max(0, m.area_width)),
                       .work_height = static_cast<unsigned>(std::max(0, m.area_height)),
                       .scale = m.scale};
}

Json monitor_json(const Monitor& m) {
    // An unnamed monitor is sent as null rather than as an empty string.
    return Json{{"name", m.name.empty() ? Json(nullptr) : Json(m.name)},
                {"position", xy(m.x, m.y)},
                {"size", wh(m.width, m.height)},
                {"workArea",
                 {{"position", xy(m.area_x, m.area_y)}, {"size", wh(m.area_width, m.area_height)}}},
                {"scaleFactor", m.scale}};
}

// Turns the page's options into a config, or returns the first error found. Text, numbers and
// flags are read first, then the label, size and url are checked, and an empty title is filled in
// last. Keys it does not know are ignored.
Result<WindowConfig> window_config_from_options(const Json& o) {
    if (!o.is_object()) return make_error("invalid args `options`: expected an object");
    WindowConfig c;
    // No option key sets this field, so a page cannot change it.
    c.create = false;
    // The three readers share one rule: a missing or null key keeps the config's default, and a
    // value of the wrong type is an error that names the key.
    auto text = [&](const char* k, std::string& out) -> Status {
        if (!o.contains(k) || o[k].is_null()) return {};
        if (!o[k].is_string())
            return make_error(std::string("invalid args `options`: ") + k + " must be a string");
        out = o[k].get<std::string>();
        return {};
    };
    // Values beyond a million either way get the same message as infinite ones, which keeps later
    // conversions to int within range.
    auto number = [&](const char* k, std::optional<double>& out) -> Status {
        if (!o.contains(k) || o[k].is_null()) return {};
        if (!o[k].is_number() || !std::isfinite(o[k].get<double>()) ||
            std::abs(o[k].get<double>()) > 1e6)
            return make_error(std::string("invalid args `options`: ") + k +
                              " must be a finite number");
        out = o[k].get<double>();
        return {};
    };
    auto flag = [&](const char* k, bool& out) -> Status {
        if (!o.contains(k) || o[k].is_null()) return {};
        if (!o[k].is_boolean())
            return make_error(std::string("invalid args `options`: ") + k + " must be a boolean");
        out = o[k].get<bool>();
        return {};
    };
    // Read into optionals of their own because the config holds plain numbers; its default size
    // stays when either is absent.
    std::optional<double> width, height;
    // The whole list is evaluated, in order, before the loop looks at the first result. A failure
    // therefore leaves a partly filled config, which is dropped with the return, and the earliest
    // bad key in the list is the one reported.
    for (Status s : {text("label", c.label),
                     text("url", c.url),
                     text("title", c.title),
                     number("width", width),
                     number("height", height),
                     number("x", c.x),
                     number("y", c.y),
                     number("minWidth", c.min_width),
                     number("minHeight", c.min_height),
                     number("maxWidth", c.max_width),
                     number("maxHeight", c.max_height),
                     flag("center", c.center),
                     flag("visible", c.visible),
                     flag("focus", c.focus),
                     flag("decorations", c.decorations),
                     flag("alwaysOnTop", c.always_on_top),
                     flag("skipTaskbar", c.skip_taskbar),
                     flag("resizable", c.resizable),
                     flag("maximized", c.maximized),
                     flag("fullscreen", c.fullscreen),
                     flag("closable", c.closable),
                     flag("transparent", c.transparent),
                     flag("hiddenTitle", c.hidden_title)}) {
        if (!s) return std::move(s).take_error();
    }
    // The label follows the same character rule as event names, and an empty one is refused
    // because windows are looked up by label.
    if (c.label.empty() || !is_valid_event_name(c.label))
        return make_error("invalid window label `" + c.label +
                          "`: use letters, digits, \"-\", \"/\", \":\" and \"_\"");
    if (width) c.width = *width;
    if (height) c.height = *height;
    // Anything under one pixel is refused, so 0.5 fails just as 0 does. This runs after the
    // defaults have been merged with the given size.
    if (c.width < 1 || c.height < 1)
        return make_error("invalid args `options`: the size must be positive");
    if (c.url.empty()) c.url = "index.html";
    // Windows show only the app's own pages.
    // An address has a scheme when a letter, then letters, digits, "+", "-" or ".", run up to
    // a ":" before any "/", "?" or "#".
    auto scheme_end = c.url.find_first_of(":/?#");
    // All parts must hold: for `radar.html?matchId=sr:match:1` the first hit is "?", so there is
    // no scheme, while `javascript:alert(1)` stops at ":" after letters only and has one.
    bool has_scheme =
        scheme_end != std::string::npos && scheme_end > 0 && c.url[scheme_end] == ':' &&
        std::isalpha(static_cast<unsigned char>(c.url[0])) &&
        std::all_of(c.url.begin(), c.url.begin() + static_cast<long>(scheme_end), [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) || ch == '+' || ch == '-' ||
                   ch == '.';
        });
    if (has_scheme && !c.url.starts_with("app://localhost/"))
        return make_error("a window may only show the app's own pages, not " + c.url);
    // An address such as `//example.com/x` has no scheme but names another host, so it must be
    // refused before the prefix is added.
    if (!has_scheme && c.url.starts_with("//"))
        return make_error("a window may only show the app's own pages, not " + c.url);
    // One leading slash is removed so that `/radar.html` and `radar.html` give the same address.
    if (!has_scheme) c.url = "app://localhost/" + c.url.substr(c.url.starts_with("/") ? 1 : 0);
    if (o.contains("titleBarStyle") && o["titleBarStyle"].is_string()) {
        // A string other than the two named styles means Visible, while a missing or non-string
        // value keeps the default without an error.
        std::string s = o["titleBarStyle"].get<std::string>();
        c.title_bar_style = s == "Overlay"       ? TitleBarStyle::Overlay
                            : s == "Transparent" ? TitleBarStyle::Transparent
                                                 : TitleBarStyle::Visible;
    }
    // Stays unset unless a boolean is given, and create then treats unset as off. A value of
    // another type is ignored here, unlike the flags above.
    if (o.contains("preventOverflow") && o["preventOverflow"].is_boolean())
        c.prevent_overflow = o["preventOverflow"].get<bool>();
    // Done after the label check, so the title taken from it is never empty.
    if (c.title.empty()) c.title = c.label;
    return c;
}

// Shrinks and moves the config so that the window fits one monitor's work area. The config is in
// logical pixels, so each monitor rectangle is divided by that monitor's own scale first. With no
// monitors the config is left as it is.
void keep_inside_work_area(WindowConfig& c, const std::vector<Monitor>& ms) {
    if (ms.empty()) return;
    const Monitor* m = nullptr;
    // Both coordinates are needed to look for a monitor; with only one of them the window is
    // treated as having no position.
    if (c.x && c.y) {
        double best = -1;
        for (const auto& x : ms) {
            double lx = x.x / x.scale, ly = x.y / x.scale, lw = x.width / x.scale,
                   lh = x.height / x.scale;
            // Distance from the window's top-left corner to the monitor along x, zero when inside.
            // The last pixel is at lx + lw - 1, so with a monitor 1920 wide at 0, x 1919 gives 0
            // and 2900 gives 981.
            double dx = std::max({lx - *c.x, 0.0, *c.x - (lx + lw - 1)});
            double dy = std::max({ly - *c.y, 0.0, *c.y - (ly + lh - 1)});
            double d = dx * dx + dy * dy;
            // Squared distances are enough for comparing. The strict test keeps the earlier
            // monitor when two are equally near.
            if (best < 0 || d < best) best = d, m = &x;
        }
    }
    if (!m) {
        // Without a full position the primary monitor sets the size limit, or the first one when
        // none is marked primary.
        auto it = std::find_if(ms.begin(), ms.end(), [](const Monitor& x) { return x.primary; });
        m = it != ms.end() ? &*it : &ms.front();
    }
    double ax = m->area_x / m->scale, ay = m->area_y / m->scale;
    double aw = m->area_width / m->scale, ah = m->area_height / m->scale;
    // The size must shrink before the position is clamped: a window wider than the area would give
    // clamp an upper bound below its lower one, which is undefined. A width of 3000 on a 1920 area
    // becomes 1920, leaving only x = ax.
    c.width = std::min(c.width, aw);
    c.height = std::min(c.height, ah);
    // Without a full position only the size is adjusted, and placing the window is left to whoever
    // opens it.
    if (c.x && c.y) {
        c.x = std::clamp(*c.x, ax, ax + aw - c.width);
        c.y = std::clamp(*c.y, ay, ay + ah - c.height);
    }
}

// Fills the map with one handler per command. The handlers keep a reference to the backend, so it
// must outlive the map. The small helpers below wrap the common shapes: look up the window, read
// or change it, then reply.
void register_window_services(ServiceMap& map, WindowBackend& b) {
    // A command on one window: the target is the "label" argument, else the calling window.
    auto on = [&map, &b](const char* command, std::function<void(ServiceCall&, NativeWindow&)> fn) {
        map[std::string("plugin:window|") + command] = [&b, fn](ServiceCall& call) {
            // Looked up on every call rather than kept, so a command that arrives after its window
            // has closed is rejected instead of using a stale pointer.
            NativeWindow* w = b.window(arg_label(call));
            if (!w) {
                call.reply.reject("window not found");
                return;
            }
            fn(call, *w);
        };
    };
    auto value = [](std::function<Json(NativeWindow&)> read) {
        return [read](ServiceCall& call, NativeWindow& w) { call.reply.resolve(read(w)); };
    };
    // The reply follows the GTK call, not its effect: requests such as maximize go to the window
    // manager, so a state read straight afterwards may still be the old one.
    auto action = [](std::function<void(NativeWindow&)> act) {
        return [act](ServiceCall& call, NativeWindow& w) {
            act(w);
            call.reply.resolve(nullptr);
        };
    };
    // The key is captured as a bare pointer, so it has to be a string literal or something that
    // lives as long as the handler.
    auto setter = [](const char* key, std::function<void(NativeWindow&, bool)> set) {
        return [key, set](ServiceCall& call, NativeWindow& w) {
            bool v = false;
            // Rejected before set runs, so a bad argument leaves the window unchanged.
            if (!read_bool(call, key, v)) {
                call.reply.reject(std::string("invalid args `value`: expected a boolean"));
                return;
            }
            set(w, v);
            call.reply.resolve(nullptr);
        };
    };
    auto win = [](NativeWindow& w) { return GTK_WINDOW(w.window); };

    map["plugin:window|get_all_windows"] = [&b](ServiceCall& call) {
        call.reply.resolve(b.labels());
    };
    map["plugin:webview|get_all_webviews"] = [&b](ServiceCall& call) {
        Json out = Json::array();
        // Each window is listed with one view that shares its label, so the two fields are equal.
        for (const auto& l : b.labels()) out.push_back({{"label", l}, {"windowLabel", l}});
        call.reply.resolve(std::move(out));
    };

    // Checks the options, fits the size, makes sure the label is free and then opens the window.
    // The calling page hears of the outcome through an event as well as through the reply.
    auto create = [&b](ServiceCall& call) {
        // Options may be wrapped under "options" or be the arguments themselves.
        const Json& options = call.args.contains("options") ? call.args["options"] : call.args;
        std::string caller = call.caller ? call.caller->label : std::string();
        auto config = window_config_from_options(options);
        if (!config) {
            b.deliver_to(
                caller, "shell:window-error",
                Json{{"label", options.value("label", "")}, {"error", config.error()}}.dump());
            call.reply.reject(config.error());
            return;
        }
        // Has to come before open, which takes its size and position from this config. Monitors
        // are only queried when the page asked for the adjustment.
        if (config->prevent_overflow.value_or(false)) keep_inside_work_area(*config, monitors());
        // Labels are the key for finding windows, so a second window with the same one is refused
        // before anything is built.
        if (b.window(config->label)) {
            std::string e = "a window with label `" + config->label + "` already exists";
            b.deliver_to(caller, "shell:window-error",
                         Json{{"label", config->label}, {"error", e}}.dump());
            call.reply.reject(e);
            return;
        }
        auto w = b.open(*config);
        if (!w) {
            b.deliver_to(caller, "shell:window-error",
                         Json{{"label", config->label}, {"error", w.error()}}.dump());
            call.reply.reject(w.error());
            return;
        }
        b.deliver_to(caller, "shell:window-created", Json{{"label", config->label}}.dump());
        call.reply.resolve(Json{{"label", config->label}});
    };
    // Both command names share this handler, so they accept the same options and fail in the same
    // way.
    map["plugin:window|create"] = create;
    map["plugin:webview|create_webview_window"] = create;

    on("close", [&b](ServiceCall& call, NativeWindow& w) {
        // The label is copied and the reply sent before closing, because the target may be the
        // calling window itself and its page could not receive an answer afterwards.
        std::string label = w.label;
        call.reply.resolve(nullptr);
        b.close(label);
    });
    on("destroy", [](ServiceCall& call, NativeWindow& w) {
        // The widget pointer is taken first so that nothing reads w once the reply is out.
        // Destroying the widget directly emits no delete-event, so nothing gets to refuse it, and
        // it does not go through the backend's close.
        GtkWidget* gw = w.window;
        call.reply.resolve(nullptr);
        gtk_widget_destroy(gw);
    });
    on("show", action([](NativeWindow& w) { gtk_widget_show(w.window); }));
    on("hide", action([](NativeWindow& w) { gtk_widget_hide(w.window); }));
    on("set_focus", action([win](NativeWindow& w) {
           // A hidden window is shown first, so asking for focus also undoes an earlier hide.
           gtk_widget_show(w.window);
           gtk_window_present(win(w));
       }));
    on("minimize", action([win](NativeWindow& w) { gtk_window_iconify(win(w)); }));
    on("unminimize", action([win](NativeWindow& w) { gtk_window_deiconify(win(w)); }));
    on("maximize", action([win](NativeWindow& w) { gtk_window_maximize(win(w)); }));
    on("unmaximize", action([win](NativeWindow& w) { gtk_window_unmaximize(win(w)); }));
    // Decides from the state GTK knows at the time of the call. Kept in a variable because the
    // next command but one reuses it.
    auto toggle = action([win](NativeWindow& w) {
        if (gtk_window_is_maximized(win(w)))
            gtk_window_unmaximize(win(w));
        else
            gtk_window_maximize(win(w));
    });
    on("toggle_maximize", toggle);
    // A window that cannot be resized is left alone but the call still succeeds, so the page sees
    // no error. The plain toggle_maximize has no such check.
    on("internal_toggle_maximize", [win, toggle](ServiceCall& call, NativeWindow& w) {
        if (!gtk_window_get_resizable(win(w))) {
            call.reply.resolve(nullptr);
            return;
        }
        toggle(call, w);
    });
    on("is_maximized", value([win](NativeWindow& w) {
           return Json(static_cast<bool>(gtk_window_is_maximized(win(w))));
       }));
    on("is_minimized", value([](NativeWindow& w) {
           return Json((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0);
       }));
    on("is_fullscreen", value([](NativeWindow& w) {
           return Json((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0);
       }));
    on("is_visible", value([](NativeWindow& w) {
           return Json(static_cast<bool>(gtk_widget_get_visible(w.window)));
       }));
    on("is_focused", value([win](NativeWindow& w) {
           return Json(static_cast<bool>(gtk_window_is_active(win(w))));
       }));
    on("is_decorated", value([win](NativeWindow& w) {
           return Json(static_cast<bool>(gtk_window_get_decorated(win(w))));
       }));
    on("is_resizable", value([win](NativeWindow& w) {
           return Json(static_cast<bool>(gtk_window_get_resizable(win(w))));
       }));
    // GTK has no separate maximizable flag, so this gives the same answer as is_resizable, the
    // condition internal_toggle_maximize uses as well.
    on("is_maximizable", value([win](NativeWindow& w) {
           return Json(static_cast<bool>(gtk_window_get_resizable(win(w))));
       }));
    on("is_minimizable", value([](NativeWindow&) { return Json(true); }));
    on("is_closable", value([win](NativeWindow& w) {
           return Json(static_cast<bool>(gtk_window_get_deletable(win(w))));
       }));
    on("is_enabled", value([](NativeWindow& w) {
           return Json(static_cast<bool>(gtk_widget_get_sensitive(w.window)));
       }));
    // Answers from the stored flag that set_always_on_top updates, so it tells what was asked for,
    // not what the window manager has done.
    on("is_always_on_top", value([](NativeWindow& w) { return Json(w.always_on_top); }));
    on("title", value([win](NativeWindow& w) {
           // GTK returns null for a window without a title, and the page gets an empty string
           // instead.
           const char* t = gtk_window_get_title(win(w));
           return Json(t ? t : "");
       }));
    on("theme", value([](NativeWindow&) {
           // The setting belongs to the whole application, so the answer is the same for each
           // window.
           gboolean dark = FALSE;
           g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                        nullptr);
           return Json(dark ? "dark" : "light");
       }));
    on("scale_factor",
       value([](NativeWindow& w) { return Json(static_cast<double>(scale_of(w))); }));
    on("set_decorations", setter("decorations", [win](NativeWindow& w, bool v) {
           gtk_window_set_decorated(win(w), v);
       }));
    on("set_resizable", setter("resizable", [win](NativeWindow& w, bool v) {
           gtk_window_set_resizable(win(w), v);
       }));
    on("set_always_on_top", setter("alwaysOnTop", [win](NativeWindow& w, bool v) {
           // The flag is recorded along with the request because is_always_on_top reads it back.
           w.always_on_top = v;
           gtk_window_set_keep_above(win(w), v);
       }));
    on("set_fullscreen", setter("fullscreen", [win](NativeWindow& w, bool v) {
           if (v)
               gtk_window_fullscreen(win(w));
           else
               gtk_window_unfullscreen(win(w));
       }));
    on("set_title", [win](ServiceCall& call, NativeWindow& w) {
        const Json& a = call.args;
        // "title" wins over "value" whenever it is present, even with the wrong type; unlike
        // read_bool, there is no second try.
        const Json* t = a.contains("title")   ? &a["title"]
                        : a.contains("value") ? &a["value"]
                                              : nullptr;
        if (!t || !t->is_string()) {
            call.reply.reject("invalid args `title`: expected a string");
            return;
        }
        // The temporary string lives until the call ends, which is enough since GTK keeps its own
        // copy.
        gtk_window_set_title(win(w), t->get<std::string>().c_str());
        call.reply.resolve(nullptr);
    });

    // Builds the four geometry readers from two choices: frame or content, and size or position.
    // The logical result is multiplied by the scale, so a width of 300 at scale 2 is sent as 600.
    auto rect_reader = [](bool outer, bool size) {
        return [outer, size](NativeWindow& w) {
            int s = scale_of(w);
            GdkRectangle r = outer ? outer_rect(w) : inner_rect(w);
            return size ? wh(r.width * s, r.height * s) : xy(r.x * s, r.y * s);
        };
    };
    on("outer_position", value(rect_reader(true, false)));
    on("inner_position", value(rect_reader(false, false)));
    on("outer_size", value(rect_reader(true, true)));
    on("inner_size", value(rect_reader(false, true)));
    map["plugin:webview|webview_position"] = [&b](ServiceCall& call) {
        NativeWindow* w = b.window(arg_label(call));
        if (!w) return call.reply.reject("webview not found");
        // The offset is measured from the window's own corner, not from the screen. GTK stores
        // nothing when a widget is not realized, so the zeros set here are the answer then.
        int x = 0, y = 0;
        gtk_widget_translate_coordinates(GTK_WIDGET(w->view), w->window, 0, 0, &x, &y);
        int s = scale_of(*w);
        call.reply.resolve(xy(x * s, y * s));
    };
    map["plugin:webview|internal_toggle_devtools"] = [&b](ServiceCall& call) {
        NativeWindow* w = b.window(arg_label(call));
        if (!w) return call.reply.reject("webview not found");
        // The developer extras setting decides this, so the command is refused when the view was
        // set up without them.
        if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(w->view)))
            return call.reply.reject("the developer tools are off in this build");
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
        // The inspector has a web view of its own only once it has been opened, which is how an
        // open one is told from a closed one.
        if (webkit_web_inspector_get_web_view(inspector)) webkit_web_inspector_close(inspector);
        else webkit_web_inspector_show(inspector);
        call.reply.resolve(nullptr);
    };
    map["plugin:webview|webview_size"] = [&b](ServiceCall& call) {
        NativeWindow* w = b.window(arg_label(call));
        if (!w) return call.reply.reject("webview not found");
        int s = scale_of(*w);
        // This is the space layout has given the view, which can be smaller than the window's
        // content when other widgets share it.
        call.reply.resolve(wh(gtk_widget_get_allocated_width(GTK_WIDGET(w->view)) * s,
                              gtk_widget_get_allocated_height(GTK_WIDGET(w->view)) * s));
    };

    on("set_position", [win](ServiceCall& call, NativeWindow& w) {
        auto p = read_pair(call.args, "x", "y", scale_of(w));
        if (!p) return call.reply.reject(p.error());
        // Rounded rather than cut off: physical 101 at scale 2 is 50.5 and moves to 51, and -101
        // gives -51.
        gtk_window_move(win(w), static_cast<int>(std::lround(p->first)),
                        static_cast<int>(std::lround(p->second)));
        call.reply.resolve(nullptr);
    });
    on("set_size", [win](ServiceCall& call, NativeWindow& w) {
        auto p = read_pair(call.args, "width", "height", scale_of(w));
        if (!p) return call.reply.reject(p.error());
        // Tested after the conversion, so one physical pixel at scale 2 is 0.5 logical and is
        // refused; GTK requires a size of at least one.
        if (p->first < 1 || p->second < 1)
            return call.reply.reject("invalid args `value`: the size must be positive");
        gtk_window_resize(win(w), static_cast<int>(std::lround(p->first)),
                          static_cast<int>(std::lround(p->second)));
        call.reply.resolve(nullptr);
    });
    auto size_limit = [win](bool max) {
        return [win, max](ServiceCall& call, NativeWindow& w) {
            GdkGeometry g{};
            const Json* v = call.args.contains("value") ? &call.args["value"] : nullptr;
            // A missing or null value means no limit: the empty mask tells GTK that no field of
            // the geometry applies.
            if (!v || v->is_null()) {
                gtk_window_set_geometry_hints(win(w), nullptr, &g, static_cast<GdkWindowHints>(0));
                return call.reply.resolve(nullptr);
            }
            auto p = read_pair(call.args, "width", "height", scale_of(w));
            if (!p) return call.reply.reject(p.error());
            if (max)
                g.max_width = static_cast<int>(p->first),
                g.max_height = static_cast<int>(p->second);
            else
                g.min_width = static_cast<int>(p->first),
                g.min_height = static_cast<int>(p->second);
            gtk_window_set_geometry_hints(win(w), nullptr, &g,
                                          max ? GDK_HINT_MAX_SIZE : GDK_HINT_MIN_SIZE);
            call.reply.resolve(nullptr);
        };
    };
    on("set_min_size", size_limit(false));
    on("set_max_size", size_limit(true));
    on("start_dragging", [win](ServiceCall& call, NativeWindow& w) {
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
        // The seat can lack a pointer, for example on a touch-only display, and a drag cannot
        // start without a position.
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return call.reply.reject("no pointer to drag with");
        int x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // The window manager carries out the move as if mouse button 1 were held, starting from
        // the pointer's place on the screen. The current-time constant is used because a service
        // call brings no input event with it.
        gtk_window_begin_move_drag(win(w), 1, x, y, GDK_CURRENT_TIME);
        call.reply.resolve(nullptr);
    });
    on("cursor_position", value([](NativeWindow& w) {
           GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
           GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
           // Without a pointer the answer is (0, 0), not an error as in start_dragging.
           int x = 0, y = 0;
           if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
           // The scale of the target window is applied, whichever monitor the pointer is on.
           int s = scale_of(w);
           return xy(x * s, y * s);
       }));

    map["plugin:window|available_monitors"] = [](ServiceCall& call) {
        Json out = Json::array();
        for (const auto& m : monitors()) out.push_back(monitor_json(m));
        call.reply.resolve(std::move(out));
    };
    map["plugin:window|primary_monitor"] = [](ServiceCall& call) {
        auto ms = monitors();
        auto it = std::find_if(ms.begin(), ms.end(), [](const Monitor& m) { return m.primary; });
        // Falls back to the first monitor when none is marked primary, so null is sent only when
        // there are none.
        if (it == ms.end() && !ms.empty()) it = ms.begin();
        call.reply.resolve(it == ms.end() ? Json(nullptr) : monitor_json(*it));
    };
    on("current_monitor", value([](NativeWindow& w) {
           // Held in a local because m points into this list until the reply is built.
           auto ms = monitors();
           int s = scale_of(w);
           GdkRectangle r = outer_rect(w);
           // The frame is converted to physical pixels to match the monitors, and its size is at
           // least 1 so that an empty rectangle can still overlap one.
           const Monitor* m = best_monitor(ms, r.x * s, r.y * s, std::max(1, r.width * s),
                                           std::max(1, r.height * s));
           if (!m) {
               // A window off every screen belongs to the one nearest its top-left corner's line.
               m = best_monitor(ms, r.x * s, r.y * s, 1, 1);
           }
           if (!m && !ms.empty()) {
               // A window that touches no monitor is given the primary one, or the first in the
               // list.
               auto it =
                   std::find_if(ms.begin(), ms.end(), [](const Monitor& x) { return x.primary; });
               m = it != ms.end() ? &*it : &ms.front();
           }
           return m ? monitor_json(*m) : Json(nullptr);
       }));
    map["plugin:window|monitor_from_point"] = [](ServiceCall& call) {
        const Json& a = call.args;
        if (!a.contains("x") || !a.contains("y") || !a["x"].is_number() || !a["y"].is_number())
            return call.reply.reject("invalid args: expected x and y");
        auto ms = monitors();
        // The point is treated as a physical rectangle of 1 by 1. On monitors meeting at x 1920, a
        // point at 1920 overlaps only the right one, and a point outside them all gives null, with
        // no fallback to the primary.
        const Monitor* m = best_monitor(ms, static_cast<int>(a["x"].get<double>()),
                                        static_cast<int>(a["y"].get<double>()), 1, 1);
        call.reply.resolve(m ? monitor_json(*m) : Json(nullptr));
    };
}

}  // namespace qv::shell::gtk
