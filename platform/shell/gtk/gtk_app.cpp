// The desktop shell over GTK 3 and WebKitGTK 4.1. Everything that touches GTK or WebKit runs on
// the main thread; other threads reach it through post_main, which queues onto the GLib loop.

#include "platform/base/random.h"
#include "platform/shell/app.h"
#include "platform/shell/bridge_wire.h"
#include "platform/shell/events.h"
#include "platform/shell/gtk/bridge_script.h"
#include "platform/shell/gtk/page_extension.h"
#include "platform/shell/gtk/window_backend.h"
#include "platform/shell/navigation.h"
#include "platform/shell/services/acl.h"
#include "platform/shell/services/services.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>
#include <glib-unix.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace qv::shell {
namespace {

using Clock = std::chrono::steady_clock;

std::string json_string_literal(std::string_view s) { return Json(std::string(s)).dump(); }

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

#ifdef QV_TEST_BUILD
// Test builds only: the web views reach a fake venue. QV_TEST_WEB_PROXY names a loopback HTTP
// proxy that tunnels the venue's host names to the fake; QV_TEST_WEB_TLS_CERT is the fake's
// certificate, accepted for the host names listed in QV_TEST_WEB_TLS_HOSTS (comma-separated) and
// for no others. A proxy that is not on loopback is refused, so nothing leaves the machine.
bool is_loopback_proxy(std::string_view uri) {
    for (std::string_view prefix : {"http://127.", "http://[::1]:", "http://localhost:"}) {
        if (uri.substr(0, prefix.size()) == prefix) return true;
    }
    return false;
}

std::vector<std::string> split_commas(std::string_view all) {
    std::vector<std::string> out;
    while (!all.empty()) {
        auto comma = all.find(',');
        auto item = all.substr(0, comma);
        if (!item.empty()) out.emplace_back(item);
        if (comma == std::string_view::npos) break;
        all.remove_prefix(comma + 1);
    }
    return out;
}

void route_web_views_for_tests(WebKitWebsiteDataManager* manager) {
    const char* proxy = std::getenv("QV_TEST_WEB_PROXY");
    if (!proxy || !*proxy) return;
    if (!is_loopback_proxy(proxy)) {
        std::fprintf(stderr,
                     "[shell] QV_TEST_WEB_PROXY must be a loopback http:// address; ignored\n");
        return;
    }
    // Other loopback peers of the tests stay direct.
    const gchar* direct[] = {"localhost", "127.0.0.1", "::1", nullptr};
    WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy, direct);
    webkit_website_data_manager_set_network_proxy_settings(
        manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
    webkit_network_proxy_settings_free(settings);
}

void allow_test_certificate(WebKitWebContext* context) {
    const char* file = std::getenv("QV_TEST_WEB_TLS_CERT");
    const char* hosts = std::getenv("QV_TEST_WEB_TLS_HOSTS");
    if (!file || !*file || !hosts || !*hosts) return;
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(file, &error);
    if (!cert) {
        std::fprintf(stderr, "[shell] cannot read QV_TEST_WEB_TLS_CERT: %s\n",
                     error ? error->message : "?");
        g_clear_error(&error);
        return;
    }
    for (const auto& host : split_commas(hosts))
        webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
    g_object_unref(cert);
}
#endif

class GtkApp;

struct Window {
    GtkApp* app = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* ucm = nullptr;
    std::string token;
    bool intercept_close = false;
    bool close_confirmed = false;
    int last_x = INT32_MIN, last_y = INT32_MIN, last_w = -1, last_h = -1;
    int last_scale = 0;
    // What the window services see of it.
    gtk::NativeWindow native;
    // Granted to hear the events that pages send each other.
    bool may_listen = false;
    // Of the windows that share their page process in pairs: this one, and the window its
    // process serves besides it (none while it has the process to itself).
    bool paired_kind = false;
    Window* process_partner = nullptr;
    // The page extension serves this window's page: events go to it as messages.
    bool page_extension = false;
};

class GtkApp final : public App, public WindowHost, public gtk::WindowBackend {
public:
    explicit GtkApp(ShellOptions options) : options_(std::move(options)) {
        main_thread_ = std::this_thread::get_id();
        trace_paint_ = std::getenv("QV_TRACE_FIRST_PAINT") != nullptr;
        start_ = options_.started_at;
    }

    ~GtkApp() override {
        // Files still being unpacked are answered while the context they belong to is whole.
        asset_pool_.reset();
        if (context_) g_object_unref(context_);
    }

    // With QV_TRACE_FIRST_PAINT set, a start-up step's time since the start of main.
    void trace(const char* what) {
        if (!trace_paint_) return;
        auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
        std::fprintf(stderr, "[shell] %s-ms %.1f\n", what, ms);
    }

    Status init() {
        std::filesystem::path data = options_.data_dir / "webview";
        std::filesystem::path cache = options_.cache_dir / "webview";
        WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
#ifdef QV_TEST_BUILD
        route_web_views_for_tests(manager);
#endif
        trace("data-manager");
        context_ = WEBKIT_WEB_CONTEXT(
            g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, nullptr));
        g_object_unref(manager);
        trace("context-object");
#ifdef QV_TEST_BUILD
        allow_test_certificate(context_);
#endif
        use_page_extension();
        // Not the document-viewer model: with its memory cache off, every script the page
        // preloads is fetched (and unpacked here) a second time when the page imports it.
        webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
        if (options_.window_icon_rgba.size() == 32 * 32 * 4) {
            GdkPixbuf* icon = gdk_pixbuf_new_from_data(
                reinterpret_cast<const guchar*>(options_.window_icon_rgba.data()), GDK_COLORSPACE_RGB,
                TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
            gtk_window_set_default_icon(icon);
            g_object_unref(icon);
        }
        if (options_.automation) {
            webkit_web_context_set_automation_allowed(context_, TRUE);
            g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
        }
        // The page's files are unpacked on helper threads, several at once, so the loop stays
        // free for the web process while a page loads its scripts.
        register_scheme(kAppScheme, [this](const SchemeRequest& req, SchemeResponder responder) {
            if (!options_.assets) {
                responder.respond(SchemeResponse::with_status(404));
                return;
            }
            auto job = std::make_shared<std::pair<std::string, SchemeResponder>>(
                req.uri, std::move(responder));
            asset_pool_->post([assets = options_.assets, job] {
                auto asset = assets(job->first);
                if (!asset) {
                    auto r = SchemeResponse::with_status(404);
                    r.body = asset.error();
                    job->second.respond(std::move(r));
                    return;
                }
                SchemeResponse r;
                r.content_type = asset->content_type;
                r.headers = std::move(asset->headers);
                r.body = std::move(asset->body);
                job->second.respond(std::move(r));
            });
        });
        return {};
    }

    // The page extension, from the folder beside the program file (an absolute path, so no
    // working folder decides what the page processes load). Without it every event still
    // reaches its page, by script.
    void use_page_extension() {
#ifdef QV_TEST_BUILD
        if (std::getenv("QV_TEST_NO_PAGE_EXTENSION")) return;
#endif
        std::error_code ec;
        std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", ec);
        folder = folder.parent_path() / gtk::kPageExtensionFolder;
        if (ec || !folder.is_absolute() ||
            !std::filesystem::is_regular_file(folder / QV_PAGE_EXTENSION_NAME, ec)) {
            std::fprintf(stderr, "[WARN] page extension unavailable (%s): events reach the pages by script\n",
                         (folder / QV_PAGE_EXTENSION_NAME).c_str());
            return;
        }
        webkit_web_context_set_web_extensions_directory(context_, folder.c_str());
        webkit_web_context_set_web_extensions_initialization_user_data(
            context_, g_variant_new("(su)", gtk::kBridgeWorld, gtk::kPageExtensionProtocol));
    }

    // --- App ---

    void register_scheme(std::string scheme, SchemeHandler handler) override {
        auto* slot = new SchemeSlot{this, std::move(handler)};
        webkit_web_context_register_uri_scheme(
            context_, scheme.c_str(), on_scheme_request, slot,
            [](gpointer p) { delete static_cast<SchemeSlot*>(p); });
        WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
    }

    void register_service(std::string name, ServiceHandler handler) override {
        services_[std::move(name)] = std::move(handler);
    }

    void set_command_handler(CommandHandler handler) override { commands_ = std::move(handler); }
    void set_setup_hook(std::function<void(App&)> hook) override { setup_ = std::move(hook); }
    void set_window_event_handler(std::function<void(App&, const WindowEvent&)> h) override {
        window_events_ = std::move(h);
    }
    StateRegistry& state() override { return state_; }
    WindowHost& host() override { return *this; }

    Status create_window(const WindowConfig& config) override {
        return open_window(config).ok() ? Status{} : Status(make_error("cannot create window " + config.label));
    }

    void request_exit(int code) override {
        exit_code_ = code;
        begin_exit();
    }

    int run(std::function<void(App&, const RunEvent&)> on_event) override {
        on_run_event_ = std::move(on_event);
        register_builtin_services();
        g_idle_add_full(
            G_PRIORITY_HIGH,
            [](gpointer p) -> gboolean {
                static_cast<GtkApp*>(p)->on_ready();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        // The session ending (a signal from the system or the terminal) ends the loop without an
        // exit request; the exit event still follows.
        std::vector<guint> signal_sources;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
            signal_sources.push_back(g_unix_signal_add(
                sig,
                [](gpointer p) -> gboolean {
                    auto* self = static_cast<GtkApp*>(p);
                    self->exiting_ = true;
                    gtk_main_quit();
                    return G_SOURCE_CONTINUE;
                },
                this));
        }
        // Start-up benchmarks measure what each further market window costs: with tracing on and
        // QV_BENCH_WINDOWS set, every SIGUSR1 opens one more.
        if (trace_paint_ && std::getenv("QV_BENCH_WINDOWS")) {
            signal_sources.push_back(g_unix_signal_add(
                SIGUSR1,
                [](gpointer p) -> gboolean {
                    auto* self = static_cast<GtkApp*>(p);
                    WindowConfig config;
                    config.label = "bench-" + std::to_string(++self->bench_windows_) + ":::marketView";
                    config.url = "index.html#/marketView";
                    config.width = 400;
                    config.height = 600;
                    (void)self->open_window(config);
                    return G_SOURCE_CONTINUE;
                },
                this));
        }
        // Under automation the windows belong to the driver's sessions, so the last window
        // closing does not end the program. A program that then has no window for a whole
        // period (the session has ended, or a restarted copy that no session drives) ends, so
        // none is left behind.
        if (options_.automation) {
            signal_sources.push_back(g_timeout_add_seconds(
                kAutomationIdleSeconds,
                [](gpointer p) -> gboolean {
                    auto* self = static_cast<GtkApp*>(p);
                    if (self->windows_.empty()) {
                        if (++self->automation_idle_periods_ >= 2) self->begin_exit();
                    } else {
                        self->automation_idle_periods_ = 0;
                    }
                    return G_SOURCE_CONTINUE;
                },
                this));
        }
        gtk_main();
        {
            // From here on nothing posted would run: tell the posters so.
            std::lock_guard lock(post_mu_);
            loop_ended_ = true;
        }
        for (guint id : signal_sources) g_source_remove(id);
        // Windows that are still there go now, before the exit event, so their destroy handlers
        // run while the application is whole.
        std::vector<GtkWidget*> left;
        for (auto& w : windows_) left.push_back(w->window);
        for (GtkWidget* w : left) gtk_widget_destroy(w);
        emit_run_event({RunEventKind::Exit, exit_code_});
        return exit_code_;
    }

    // --- WindowHost ---

    std::vector<std::string> window_labels() const override {
        std::lock_guard lock(labels_mu_);
        return labels_;
    }

    bool has_window(std::string_view label) const override {
        std::lock_guard lock(labels_mu_);
        return std::find(labels_.begin(), labels_.end(), label) != labels_.end();
    }

    Status emit_to(std::string_view label, std::string_view event, std::string payload_json) override {
        if (!is_valid_event_name(event)) return make_error("invalid event name: " + std::string(event));
        if (!has_window(label)) return make_error("no window labelled " + std::string(label));
        post_main([this, label = std::string(label), event = std::string(event),
                   payload = std::move(payload_json)] {
            if (Window* w = find(label)) deliver(*w, event, payload);
        });
        return {};
    }

    Status emit_all(std::string_view event, std::string payload_json) override {
        if (!is_valid_event_name(event)) return make_error("invalid event name: " + std::string(event));
        post_main([this, event = std::string(event), payload = std::move(payload_json)] {
            for (auto& w : windows_) deliver(*w, event, payload);
        });
        return {};
    }

    bool loop_running() const override { return !loop_ended_; }

    bool post_main(std::function<void()> task) override {
        std::lock_guard lock(post_mu_);
        if (loop_ended_) return false;
        auto* boxed = new std::function<void()>(std::move(task));
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                (*static_cast<std::function<void()>*>(p))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
        return true;
    }

    Result<std::string> current_url(std::string_view label, std::chrono::milliseconds timeout) override {
        return on_main<std::string>([this, label = std::string(label)] { return url_of(label); },
                                    timeout);
    }

    Result<std::vector<MonitorInfo>> monitors() override {
        return on_main<std::vector<MonitorInfo>>([]() -> Result<std::vector<MonitorInfo>> {
            std::vector<MonitorInfo> out;
            for (const auto& m : gtk::monitors()) out.push_back(gtk::monitor_info(m));
            return out;
        });
    }

    Result<WindowFrame> window_frame(std::string_view label) override {
        return on_main<WindowFrame>([this, label = std::string(label)]() -> Result<WindowFrame> {
            Window* w = find(label);
            if (!w) return make_error("no window labelled " + label);
            return gtk::window_frame_of(w->native);
        });
    }

    void show_window(std::string_view label) override {
        post_main([this, label = std::string(label)] {
            if (Window* w = find(label)) {
                gtk_widget_show(w->window);
                gtk_window_present(GTK_WINDOW(w->window));
            }
        });
    }

    void focus_window(std::string_view label) override {
        post_main([this, label = std::string(label)] {
            if (Window* w = find(label)) gtk_window_present(GTK_WINDOW(w->window));
        });
    }

    void move_window(std::string_view label, int x, int y) override {
        post_main([this, label = std::string(label), x, y] {
            if (Window* w = find(label)) {
                int s = std::max(1, gtk_widget_get_scale_factor(w->window));
                gtk_window_move(GTK_WINDOW(w->window), x / s, y / s);
            }
        });
    }

private:
    // Runs `read` on the main thread and waits for its answer, at most `timeout`.
    template <class T>
    Result<T> on_main(std::function<Result<T>()> read,
                      std::chrono::milliseconds timeout = std::chrono::milliseconds(2000)) {
        if (std::this_thread::get_id() == main_thread_) return read();
        struct Wait {
            std::mutex mu;
            std::condition_variable cv;
            std::optional<Result<T>> value;
        };
        auto wait = std::make_shared<Wait>();
        post_main([wait, read = std::move(read)] {
            auto r = read();
            std::lock_guard lock(wait->mu);
            wait->value.emplace(std::move(r));
            wait->cv.notify_all();
        });
        std::unique_lock lock(wait->mu);
        if (!wait->cv.wait_for(lock, timeout, [&] { return wait->value.has_value(); })) {
            return make_error("the event loop did not answer in time");
        }
        return std::move(*wait->value);
    }

    struct SchemeSlot {
        GtkApp* app;
        SchemeHandler handler;
    };

    Result<std::string> url_of(std::string_view label) {
        Window* w = find(label);
        if (!w) return make_error("no window labelled " + std::string(label));
        const char* uri = webkit_web_view_get_uri(w->view);
        if (!uri || !*uri) return make_error("the window has no page address yet");
        return std::string(uri);
    }

    Window* find(std::string_view label) {
        for (auto& w : windows_) {
            if (w->label == label) return w.get();
        }
        return nullptr;
    }

    Window* find_by_view(WebKitWebView* view) {
        for (auto& w : windows_) {
            if (w->view == view) return w.get();
        }
        return nullptr;
    }

    void sync_labels() {
        std::lock_guard lock(labels_mu_);
        labels_.clear();
        for (auto& w : windows_) labels_.push_back(w->label);
    }

    void emit_run_event(const RunEvent& e) {
        if (on_run_event_) on_run_event_(*this, e);
    }

    void emit_window_event(const WindowEvent& e) {
        if (window_events_) window_events_(*this, e);
    }

    void on_ready() {
        trace("ready");
        if (!options_.automation) {
            for (const auto& config : options_.windows) {
                if (config.create) {
                    if (!open_window(config).ok()) {
                        std::fprintf(stderr, "[shell] cannot create window %s\n", config.label.c_str());
                    }
                }
            }
        }
        trace("windows-created");
        if (setup_) setup_(*this);
        emit_run_event({RunEventKind::Ready, 0});
        trace("setup-done");
    }

    void begin_exit() {
        if (exiting_) return;
        exiting_ = true;
        emit_run_event({RunEventKind::ExitRequested, exit_code_});
        gtk_main_quit();
    }

    // --- windows ---

    Result<Window*> open_window(const WindowConfig& config, bool automation_view = false) {
        if (find(config.label)) return make_error("a window labelled " + config.label + " exists");
        auto token = random_hex(32);
        if (!token) return std::move(token).take_error();

        auto w = std::make_unique<Window>();
        w->app = this;
        w->label = config.label;
        w->token = *token;
        // The first window's own steps, for the start-up breakdown.
        const bool first = windows_.empty();
        auto step = [this, first](const char* what) {
            if (first) trace(what);
        };
        w->ucm = webkit_user_content_manager_new();

        // The bridge's own world: the only one that sees the message channel.
        std::string core = gtk::kBridgeCoreScript;
        core = replace_all(std::move(core), "__QV_ORIGIN__", json_string_literal(kAppOrigin));
        core = replace_all(std::move(core), "__QV_TOKEN__", json_string_literal(w->token));
        core = replace_all(std::move(core), "__QV_TRACE_PAINT__", trace_paint_ ? "true" : "false");
        WebKitUserScript* us = webkit_user_script_new_for_world(
            core.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, gtk::kBridgeWorld, nullptr, nullptr);
        webkit_user_content_manager_add_script(w->ucm, us);
        webkit_user_script_unref(us);
        // The page's own timers keep their pace while the window is hidden, so the page needs
        // no worker (a script heap of its own) to keep its checks on time.
        WebKitSettings* settings = webkit_settings_new();
        const bool timers_on_pace = gtk::keep_page_timers_on_pace(settings);

        // The page's end of it, in the page's world.
        std::string page = gtk::kBridgePageScript;
        page = replace_all(std::move(page), "__QV_ORIGIN__", json_string_literal(kAppOrigin));
        page = replace_all(std::move(page), "__QV_LABEL__", json_string_literal(w->label));
        page = replace_all(std::move(page), "__QV_TEST_KEY__", test_bridge_key_literal());
        page = replace_all(std::move(page), "__QV_TIMERS_ON_PACE__", timers_on_pace ? "true" : "false");
        us = webkit_user_script_new(page.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(w->ucm, us);
        webkit_user_script_unref(us);
        webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, "ipc",
                                                                               gtk::kBridgeWorld);
        g_signal_connect(w->ucm, "script-message-with-reply-received::ipc",
                         G_CALLBACK(on_script_message), w.get());

        webkit_settings_set_hardware_acceleration_policy(
            settings, options_.compositing ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                           : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
        webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
#ifdef QV_TEST_BUILD
        webkit_settings_set_enable_developer_extras(settings, TRUE);
        webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
#else
        webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
#endif
        if (config.user_agent) webkit_settings_set_user_agent(settings, config.user_agent->c_str());

        // Alert sounds play for fills and market changes that come without a click: the app's own
        // pages may start audible media by themselves.
        WebKitWebsitePolicies* policies =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
        // A view related to another runs in that view's page process, with its own settings,
        // content manager (so its own bridge) and policies; the context and the automation mark
        // come from the partner, which has the same.
        w->paired_kind = options_.paired_page_process && options_.paired_page_process(w->label);
        Window* partner = w->paired_kind ? lone_paired_window() : nullptr;
        GObject* view_obj =
            partner ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", partner->view,
                                            "user-content-manager", w->ucm, "settings", settings,
                                            "website-policies", policies, nullptr))
                    : G_OBJECT(g_object_new(
                          WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                          w->ucm, "settings", settings, "website-policies", policies,
                          "is-controlled-by-automation",
                          (options_.automation || automation_view) ? TRUE : FALSE, nullptr));
        if (partner) {
            partner->process_partner = w.get();
            w->process_partner = partner;
        }
        g_object_unref(policies);
        g_object_unref(settings);
        w->view = WEBKIT_WEB_VIEW(view_obj);
        step("view-created");
        g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w.get());
        g_signal_connect(w->view, "load-failed", G_CALLBACK(on_load_failed), w.get());
        g_signal_connect(w->view, "load-changed", G_CALLBACK(on_top_load_changed), w.get());
        if (trace_paint_) g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w.get());
        g_signal_connect(w->view, "create", G_CALLBACK(on_create_view), w.get());
        g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w.get());
        g_signal_connect(w->view, "user-message-received", G_CALLBACK(on_page_message), w.get());

        w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* win = GTK_WINDOW(w->window);
        gtk_window_set_title(win, config.title.c_str());
        gtk_window_set_default_size(win, static_cast<int>(config.width), static_cast<int>(config.height));
        GdkGeometry geometry{};
        int hints = 0;
        if (config.min_width || config.min_height) {
            geometry.min_width = static_cast<int>(config.min_width.value_or(0));
            geometry.min_height = static_cast<int>(config.min_height.value_or(0));
            hints |= GDK_HINT_MIN_SIZE;
        }
        if (config.max_width || config.max_height) {
            geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXSHORT));
            geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXSHORT));
            hints |= GDK_HINT_MAX_SIZE;
        }
        if (hints) gtk_window_set_geometry_hints(win, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
        gtk_window_set_resizable(win, config.resizable);
        gtk_window_set_decorated(win, config.decorations);
        gtk_window_set_keep_above(win, config.always_on_top);
        gtk_window_set_keep_below(win, config.always_on_bottom);
        gtk_window_set_skip_taskbar_hint(win, config.skip_taskbar);
        gtk_window_set_accept_focus(win, config.focusable);
        gtk_window_set_focus_on_map(win, config.focus);
        gtk_window_set_deletable(win, config.closable);
        if (config.visible_on_all_workspaces) gtk_window_stick(win);
        if (config.center) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
        if (config.x && config.y) gtk_window_move(win, static_cast<int>(*config.x), static_cast<int>(*config.y));
        if (config.maximized) gtk_window_maximize(win);
        if (config.fullscreen) gtk_window_fullscreen(win);

        gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
        g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), w.get());
        g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w.get());
        g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w.get());
        g_signal_connect(w->window, "focus-in-event", G_CALLBACK(on_focus_in), w.get());
        g_signal_connect(w->window, "focus-out-event", G_CALLBACK(on_focus_out), w.get());
        g_signal_connect(w->window, "notify::scale-factor", G_CALLBACK(on_scale), w.get());

        std::string url = config.url;
        if (url.find("://") == std::string::npos) {
            url = std::string(kAppOrigin) + "/" + (url.empty() || url[0] != '/' ? url : url.substr(1));
        }
        w->native = gtk::NativeWindow{w->label, w->window, w->view, config.always_on_top};
        w->may_listen = options_.permissions && acl::may_listen(*options_.permissions, w->label);
        apply_cors_allowlist(*w);
        webkit_web_view_load_uri(w->view, url.c_str());
        step("load-requested");

        Window* raw = w.get();
        windows_.push_back(std::move(w));
        sync_labels();
        gtk_widget_show(GTK_WIDGET(raw->view));
        if (config.visible) gtk_widget_show(raw->window);
        else gtk_widget_realize(raw->window);
        return raw;
    }

    void deliver(Window& w, const std::string& event, const std::string& payload) {
        if (w.page_extension) {
            webkit_web_view_send_message_to_page(
                w.view,
                webkit_user_message_new(gtk::kPageDeliverMessage,
                                        g_variant_new("(ss)", event.c_str(), payload.c_str())),
                nullptr, nullptr, nullptr);
            return;
        }
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "n", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&b, "{sv}", "p", g_variant_new_string(payload.c_str()));
        // Runs in the bridge's world, where the page cannot reach the delivering function.
        webkit_web_view_call_async_javascript_function(
            w.view, "if (window.__qvDeliver) window.__qvDeliver(n, p);", -1,
            g_variant_builder_end(&b), gtk::kBridgeWorld, nullptr, nullptr, nullptr, nullptr);
    }

    // The page extension says hello once for each page it serves; the events sent after that
    // reach the page as messages, behind those sent before by script (one channel carries both).
    static gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
        if (std::strcmp(webkit_user_message_get_name(message), gtk::kPageHelloMessage) != 0) return FALSE;
        GVariant* p = webkit_user_message_get_parameters(message);
        static_cast<Window*>(data)->page_extension =
            p && g_variant_is_of_type(p, G_VARIANT_TYPE_UINT32) &&
            g_variant_get_uint32(p) == gtk::kPageExtensionProtocol;
        return TRUE;
    }

    // --- bridge ---

    static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) {
        auto* w = static_cast<Window*>(data);
        w->app->handle_message(*w, value, reply);
        return TRUE;
    }

    // A byte result goes to the bridge's world in pieces of base64 text through the event path,
    // one piece at a time (the next leaves when the web process has taken the last), and the
    // call's answer then names it ("B:<id>:<size>"). So the shell holds the bytes and one piece
    // at any moment: a JavaScript string of the whole would cost it several times the bytes,
    // copied, widened and serialised here.
    struct ByteSend {
        GtkApp* app;
        std::string label;
        BytePayload bytes;
        std::uint32_t id = 0;
        std::size_t offset = 0;
        std::function<void(std::string)> done;
    };
    static constexpr std::size_t kBytePiece = 3u << 18;

    static void send_next_piece(ByteSend* send) {
        Window* w = send->app->find(send->label);
        if (!w || send->offset >= send->bytes.size()) {
            send->done(w ? "B:" + std::to_string(send->id) + ":" + std::to_string(send->bytes.size())
                         : bridge_answer_text(make_error("the window has gone")));
            delete send;
            return;
        }
        const std::size_t n = std::min(kBytePiece, send->bytes.size() - send->offset);
        auto* text = static_cast<char*>(g_malloc(base64_size(n) + 1));
        *base64_encode_into(text, send->bytes.data() + send->offset, n) = '\0';
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&b, "{sv}", "k", g_variant_new_uint32(send->id));
        g_variant_builder_add(&b, "{sv}", "o", g_variant_new_double(static_cast<double>(send->offset)));
        g_variant_builder_add(&b, "{sv}", "n", g_variant_new_double(static_cast<double>(send->bytes.size())));
        g_variant_builder_add(&b, "{sv}", "d", g_variant_new_take_string(text));
        send->offset += n;
        webkit_web_view_call_async_javascript_function(
            w->view, "if (window.__qvBytes) window.__qvBytes(k, o, n, d);", -1,
            g_variant_builder_end(&b), gtk::kBridgeWorld, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(view), result, nullptr))
                    g_object_unref(v);
                send_next_piece(static_cast<ByteSend*>(data));
            },
            send);
    }

    Reply make_reply(const std::string& label, JSCValue* value, WebKitScriptMessageReply* reply) {
        webkit_script_message_reply_ref(reply);
        JSCContext* ctx = jsc_value_get_context(value);
        g_object_ref(ctx);
        struct Pending {
            WebKitScriptMessageReply* reply;
            JSCContext* ctx;
        };
        auto pending = std::make_shared<Pending>(Pending{reply, ctx});
        auto answer_with = [pending](std::string text) {
            JSCValue* v = jsc_value_new_string(pending->ctx, text.c_str());
            webkit_script_message_reply_return_value(pending->reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(pending->reply);
            g_object_unref(pending->ctx);
        };
        auto finish = [this, label, answer_with](std::shared_ptr<CommandResult> r) {
            if (r->ok() && r->value().is_binary()) {
                auto* send = new ByteSend{this, label, std::move(r->value().get_binary()), ++next_bytes_id_, 0,
                                          answer_with};
                r.reset();
                send_next_piece(send);
                return;
            }
            answer_with(bridge_answer_text(std::move(*r)));
        };
        return Reply([this, finish](CommandResult r) {
            auto boxed = std::make_shared<CommandResult>(std::move(r));
            if (std::this_thread::get_id() == main_thread_)
                finish(std::move(boxed));
            else
                post_main([finish, boxed] { finish(boxed); });
        });
    }

    void handle_message(Window& w, JSCValue* value, WebKitScriptMessageReply* reply) {
        if (trace_paint_ && !first_paint_reported_) ++traced_calls_;
        Reply answer = make_reply(w.label, value, reply);
        if (!jsc_value_is_string(value)) {
            answer.reject(malformed_message_error("not text"));
            return;
        }
        char* raw = jsc_value_to_string(value);
        auto msg = parse_bridge_message(raw);
        g_free(raw);
        if (!msg) {
            answer.reject(msg.error());
            return;
        }
        // Only the bridge's own world can post here, and only its top-frame script holds the token.
        if (!token_matches(msg->token, w.token)) {
            answer.reject(kNotOwnPageError);
            return;
        }
        if (msg->kind == "svc") {
            call_service(w, msg->name, std::move(msg->args), std::move(answer));
            return;
        }
        Invocation inv;
        inv.command = std::move(msg->name);
        if (msg->bytes) inv.payload = std::move(*msg->bytes);
        else inv.payload = std::move(msg->args);
        inv.caller = Caller{w.label};
        inv.reply = std::move(answer);
        bool handled = commands_ && commands_(inv);
        if (!handled) inv.reply.reject(unknown_command_error(inv.command));
    }

    // A page's call of a shell service: admitted by the grants of the calling window's label and
    // page, then run with the grant's scopes. Wire names are "service.command" or the full name.
    void call_service(Window& w, const std::string& name, Json args, Reply answer) {
        std::string full = acl::full_name_of(name);
        if (full.empty()) {
            answer.reject("shell service `" + name + "` not found");
            return;
        }
        ServiceCall call;
        call.service = full;
        call.args = std::move(args);
        call.caller = Caller{w.label};
        call.reply = std::move(answer);
        if (full != kFirstPaint && !is_test_service(full)) {
            // Listening for the window's own close request is hearing an event.
            std::string checked = full == kInterceptClose ? "plugin:event|listen" : full;
            const char* uri = webkit_web_view_get_uri(w.view);
            if (!options_.permissions) {
                call.reply.reject(acl::not_allowed_error(checked));
                return;
            }
            auto admitted = acl::admit(*options_.permissions, checked, w.label, uri ? uri : "");
            if (!admitted) {
                call.reply.reject(admitted.error());
                return;
            }
            call.command_scope = admitted->command_scope;
            call.service_scope = admitted->service_scope;
        }
        auto it = services_.find(full);
        if (it == services_.end()) {
            call.reply.reject(services::not_supported_error(full));
            return;
        }
        it->second(call);
    }

    static constexpr const char* kFirstPaint = "plugin:trace|first_paint";
    // Test builds only: whether the page extension serves the calling window's page.
    static constexpr const char* kTestPageExtension = "plugin:test|page_extension";
    static bool is_test_service(const std::string& full) {
#ifdef QV_TEST_BUILD
        return full == kTestPageExtension;
#else
        (void)full;
        return false;
#endif
    }
    static constexpr const char* kInterceptClose = "plugin:window|intercept_close";

    void register_builtin_services() {
        auto env = std::make_shared<services::Environment>();
        env->host = this;
        env->app_name = options_.app_name;
        env->version = options_.version;
        env->identifier = options_.identifier;
        env->app_local_data = options_.data_dir;
        env->app_cache = options_.cache_dir;
        if (const char* home = g_get_home_dir()) env->home = home;
        env->http = http::make_http_client();
        env->pool = std::make_shared<services::BlockingPool>();
        env->resources = resources_;
        env->updater = options_.updater;
        env->exit = [this](int code) {
            post_main([this, code] { request_exit(code); });
        };
        env->open_uri = [](const std::string& uri) -> Status {
#ifdef QV_TEST_BUILD
            // Test configuration only: record what would open instead of starting a browser.
            if (const char* log = std::getenv("QV_TEST_OPENED_LOG"); log && *log) {
                FILE* f = std::fopen(log, "a");
                if (!f) return make_error("cannot record " + uri);
                std::fprintf(f, "%s\n", uri.c_str());
                std::fclose(f);
                return {};
            }
#endif
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
                std::string text = error ? error->message : "no application opens it";
                if (error) g_error_free(error);
                return make_error("cannot open " + uri + ": " + text);
            }
            return {};
        };
        services::register_services(services_, env);
        gtk::register_window_services(services_, *this);

        auto emit_payload = [](const Json& args) {
            return args.contains("payload") ? args["payload"].dump() : std::string("null");
        };
        // Page-to-page events reach only windows granted to hear them.
        services_["plugin:event|emit"] = [this, emit_payload](ServiceCall& call) {
            if (!call.args.contains("event") || !call.args["event"].is_string()) {
                call.reply.reject("invalid args `event`: expected a string");
                return;
            }
            auto event = call.args["event"].get<std::string>();
            if (!is_valid_event_name(event)) {
                call.reply.reject("invalid event name: " + event);
                return;
            }
            std::string payload = emit_payload(call.args);
            for (auto& other : windows_) {
                if (other->may_listen) deliver(*other, event, payload);
            }
            call.reply.resolve(nullptr);
        };
        services_["plugin:event|emit_to"] = [this, emit_payload](ServiceCall& call) {
            if (!call.args.contains("event") || !call.args["event"].is_string() ||
                !call.args.contains("label") || !call.args["label"].is_string()) {
                call.reply.reject("invalid args: expected `label` and `event` strings");
                return;
            }
            auto label = call.args["label"].get<std::string>();
            auto event = call.args["event"].get<std::string>();
            if (!is_valid_event_name(event)) {
                call.reply.reject("invalid event name: " + event);
                return;
            }
            // Emitting to a window that has gone is not an error for the sender.
            if (Window* target = find(label); target && target->may_listen)
                deliver(*target, event, emit_payload(call.args));
            call.reply.resolve(nullptr);
        };
        // Listening happens in the page; the call is the grant check.
        services_["plugin:event|listen"] = [](ServiceCall& call) { call.reply.resolve(nullptr); };
        services_["plugin:event|unlisten"] = [](ServiceCall& call) { call.reply.resolve(nullptr); };
#ifdef QV_TEST_BUILD
        services_[kTestPageExtension] = [this](ServiceCall& call) {
            Window* w = call.caller ? find(call.caller->label) : nullptr;
            if (w) call.reply.resolve(w->page_extension);
            else call.reply.reject("window not found");
        };
#endif
        services_[kInterceptClose] = [this](ServiceCall& call) {
            Window* w = call.caller ? find(call.caller->label) : nullptr;
            if (!w) {
                call.reply.reject("window not found");
                return;
            }
            w->intercept_close = call.args.value("enabled", false);
            call.reply.resolve(nullptr);
        };
        // The first window's first frame, from the start of the process and on the monotonic
        // clock (so a benchmark can count from the moment it started the program); then each
        // further window's.
        services_[kFirstPaint] = [this](ServiceCall& call) {
            if (trace_paint_) {
                auto ms = std::chrono::duration<double, std::milli>(Clock::now() - start_).count();
                auto mono_us = static_cast<long long>(g_get_monotonic_time());
                if (!std::exchange(first_paint_reported_, true)) {
                    std::fprintf(stderr, "[shell] first-paint-ms %.1f mono-us %lld\n", ms, mono_us);
                    // What the loop served the pages up to here: page files and bridge calls.
                    std::fprintf(
                        stderr, "[shell] requests-served %d in %.1f ms, bridge calls %d\n",
                        traced_requests_,
                        std::chrono::duration<double, std::milli>(traced_request_time_).count(),
                        traced_calls_);
                    if (call.args.contains("marks") && call.args["marks"].is_object()) {
                        for (const auto& [name, at] : call.args["marks"].items())
                            if (at.is_number())
                                std::fprintf(stderr, "[page] %s %.1f\n", name.c_str(),
                                             at.get<double>());
                    }
                } else {
                    std::fprintf(stderr, "[shell] window-paint %s mono-us %lld\n",
                                 call.caller ? call.caller->label.c_str() : "?", mono_us);
                }
                std::fflush(stderr);
            }
            call.reply.resolve(nullptr);
        };
    }

    // --- WindowBackend ---

    std::vector<std::string> labels() const override { return window_labels(); }

    gtk::NativeWindow* window(std::string_view label) override {
        Window* w = find(label);
        return w ? &w->native : nullptr;
    }

    Result<gtk::NativeWindow*> open(const WindowConfig& config) override {
        auto w = open_window(config);
        if (!w) return std::move(w).take_error();
        return &(*w)->native;
    }

    void close(std::string_view label) override {
        if (Window* w = find(label)) request_close(*w);
    }

    void deliver_to(std::string_view label, const std::string& event, const std::string& payload) override {
        if (Window* w = find(label)) deliver(*w, event, payload);
    }

    // The hosts a window's page may read across origins: those its HTTP grant allows.
    void apply_cors_allowlist(Window& w) {
        if (!options_.permissions) return;
        auto admitted = acl::admit(*options_.permissions, "plugin:http|fetch", w.label,
                                   std::string(kAppOrigin) + "/");
        if (!admitted || !admitted->command_scope) return;
        std::vector<std::string> patterns;
        for (const Json& v : admitted->command_scope->allow) {
            if (v.is_object() && v.contains("url") && v["url"].is_string()) patterns.push_back(v["url"].get<std::string>());
        }
        std::vector<const gchar*> list;
        for (const auto& p : patterns) list.push_back(p.c_str());
        list.push_back(nullptr);
        webkit_web_view_set_cors_allowlist(w.view, list.data());
    }

    // A close request: the window-event handler hears it, then a page that intercepts closing
    // decides (it destroys the window itself when it agrees); otherwise the window goes.
    void request_close(Window& w) {
        emit_window_event({WindowEventKind::CloseRequested, w.label});
        if (w.intercept_close) {
            deliver(w, "shell:close-requested", "null");
            return;
        }
        gtk_widget_destroy(w.window);
    }

    // --- GTK and WebKit signals ---

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent e, gpointer data) {
        static const char* const names[] = {"load-started", "load-redirected", "load-committed",
                                            "load-finished"};
        static_cast<Window*>(data)->app->trace(names[e]);
    }

    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        w->app->request_close(*w);
        return TRUE;  // request_close destroys the window itself when it should go
    }

    static void on_view_close(WebKitWebView*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        gtk_widget_destroy(w->window);
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        w->app->window_destroyed(w);
    }

    // A window of the paired kind whose page process serves it alone, if any.
    Window* lone_paired_window() {
        for (auto& w : windows_)
            if (w->paired_kind && !w->process_partner && w->view) return w.get();
        return nullptr;
    }

    void window_destroyed(Window* w) {
        std::string label = w->label;
        auto it = std::find_if(windows_.begin(), windows_.end(), [&](auto& p) { return p.get() == w; });
        std::unique_ptr<Window> owned;
        if (it != windows_.end()) {
            owned = std::move(*it);
            windows_.erase(it);
        }
        sync_labels();
        // Its partner keeps the process and may take another window into it.
        if (w->process_partner) w->process_partner->process_partner = nullptr;
        if (owned) {
            // The web view may outlive its window for a moment; nothing may call back into the
            // record that dies here.
            g_signal_handlers_disconnect_by_data(owned->ucm, owned.get());
            g_signal_handlers_disconnect_by_data(owned->view, owned.get());
            g_object_unref(owned->ucm);
        }
        resources_->close_all(label);
        emit_window_event({WindowEventKind::Destroyed, label});
        if (windows_.empty() && !exiting_ && !options_.automation) begin_exit();
        // The Window record itself dies here; GTK has already dropped its widgets.
    }

    static gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        int x = 0, y = 0, width = 0, height = 0;
        gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
        gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
        int scale = gtk_widget_get_scale_factor(widget);
        if (x != w->last_x || y != w->last_y) {
            w->last_x = x;
            w->last_y = y;
            WindowEvent e{WindowEventKind::Moved, w->label};
            e.x = x * scale;
            e.y = y * scale;
            w->app->emit_window_event(e);
            w->app->deliver(*w, "shell:moved", Json{{"x", e.x}, {"y", e.y}}.dump());
        }
        if (width != w->last_w || height != w->last_h) {
            w->last_w = width;
            w->last_h = height;
            WindowEvent e{WindowEventKind::Resized, w->label};
            e.width = width * scale;
            e.height = height * scale;
            w->app->emit_window_event(e);
            w->app->deliver(*w, "shell:resized", Json{{"width", e.width}, {"height", e.height}}.dump());
        }
        return FALSE;
    }

    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        WindowEvent e{WindowEventKind::Focused, w->label};
        e.focused = true;
        w->app->emit_window_event(e);
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        WindowEvent e{WindowEventKind::Focused, w->label};
        e.focused = false;
        w->app->emit_window_event(e);
        return FALSE;
    }

    static void on_scale(GObject* obj, GParamSpec*, gpointer data) {
        auto* w = static_cast<Window*>(data);
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(obj));
        if (scale == w->last_scale) return;
        w->last_scale = scale;
        WindowEvent e{WindowEventKind::ScaleFactorChanged, w->label};
        e.scale_factor = scale;
        w->app->emit_window_event(e);
    }

    // The windows show only the app's own pages (navigation.h). New windows are never opened
    // from a page. A navigation names its address but not its frame: one that no frame may take
    // is refused at once, and the top frame's main resource is checked again when its response
    // arrives, before anything of it is shown.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer) {
        bool refuse = false;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            refuse = true;
        } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            refuse = !frame_may_show(uri ? uri : "");
        } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
                const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
                refuse = !top_frame_may_show(uri ? uri : "");
            }
        }
        if (!refuse) return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    // The top frame's loads are the only ones this signal reports. Inline frame content
    // ("about:srcdoc") is the one address the policy cannot refuse without telling frames
    // apart, and WebKit commits it at once when a script sends the top frame there: the
    // window then goes back to its app page.
    static void on_top_load_changed(WebKitWebView* view, WebKitLoadEvent e, gpointer) {
        if (e != WEBKIT_LOAD_COMMITTED) return;
        const char* uri = webkit_web_view_get_uri(view);
        if (top_frame_may_show(uri ? uri : "")) return;
        if (webkit_web_view_can_go_back(view)) webkit_web_view_go_back(view);
        else webkit_web_view_load_uri(view, (std::string(kAppOrigin) + "/").c_str());
    }

    // A refused or failed load of a foreign address leaves the app's page as it is, instead of
    // the error page WebKit would show in its place.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError*, gpointer) {
        return top_frame_may_show(uri ? uri : "") ? FALSE : TRUE;
    }

    // Test builds: the end-to-end driver's key for its own client end of the bridge.
    static std::string test_bridge_key_literal() {
#ifdef QV_TEST_BUILD
        if (const char* key = std::getenv("QV_TEST_BRIDGE_KEY"); key && *key) return json_string_literal(key);
#endif
        return "null";
    }

    static GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
        return nullptr;
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* slot = static_cast<SchemeSlot*>(data);
        GtkApp* app = slot->app;
        const auto began = Clock::now();
        SchemeRequest req;
        req.uri = webkit_uri_scheme_request_get_uri(request);
        if (const char* m = webkit_uri_scheme_request_get_http_method(request)) req.method = m;
        if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
            if (Window* w = app->find_by_view(view)) req.window_label = w->label;
        }
        if (SoupMessageHeaders* in = webkit_uri_scheme_request_get_http_headers(request)) {
            SoupMessageHeadersIter it;
            soup_message_headers_iter_init(&it, in);
            const char *name = nullptr, *value = nullptr;
            while (soup_message_headers_iter_next(&it, &name, &value)) req.headers.emplace_back(name, value);
        }
        g_object_ref(request);
        auto finish = [request](SchemeResponse r) {
            // The body moves into the bytes the stream reads, uncopied.
            auto* body = new std::string(std::move(r.body));
            GBytes* bytes = g_bytes_new_with_free_func(
                body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
                body);
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(
                stream, static_cast<gint64>(g_bytes_get_size(bytes)));
            webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            if (!r.content_type.empty()) {
                webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
                // Setting headers drops the content type unless it is among them.
                soup_message_headers_replace(headers, "Content-Type", r.content_type.c_str());
            }
            for (const auto& [k, v] : r.headers)
                soup_message_headers_append(headers, k.c_str(), v.c_str());
            webkit_uri_scheme_response_set_http_headers(resp, headers);
            webkit_uri_scheme_request_finish_with_response(request, resp);
            g_object_unref(resp);
            g_object_unref(stream);
            g_bytes_unref(bytes);
            g_object_unref(request);
        };
        SchemeResponder responder([app, finish](SchemeResponse r) {
            if (std::this_thread::get_id() == app->main_thread_) {
                finish(std::move(r));
            } else {
                auto boxed = std::make_shared<SchemeResponse>(std::move(r));
                app->post_main([finish, boxed] { finish(std::move(*boxed)); });
            }
        });
        slot->handler(req, std::move(responder));
        if (app->trace_paint_ && !app->first_paint_reported_) {
            ++app->traced_requests_;
            app->traced_request_time_ += Clock::now() - began;
        }
    }

    // --- automation (test builds) ---

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* app = static_cast<GtkApp*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, app->options_.app_name.c_str());
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), app);
    }

    // The session's first browsing context is the configured main window; later ones are
    // extra windows labelled "automation-N".
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
        auto* app = static_cast<GtkApp*>(data);
        WindowConfig config;
        if (!app->find("main") && !app->options_.windows.empty()) {
            config = app->options_.windows.front();
        } else {
            config.label = "automation-" + std::to_string(++app->automation_windows_);
            config.url = "index.html";
        }
        auto w = app->open_window(config, true);
        if (!w) return nullptr;
        return (*w)->view;
    }

    ShellOptions options_;
    WebKitWebContext* context_ = nullptr;
    std::thread::id main_thread_;
    std::mutex post_mu_;  // orders posts with the loop's end
    std::vector<std::unique_ptr<Window>> windows_;
    mutable std::mutex labels_mu_;
    std::vector<std::string> labels_;
    std::map<std::string, ServiceHandler> services_;
    std::shared_ptr<services::Resources> resources_ = std::make_shared<services::Resources>();
    std::unique_ptr<services::BlockingPool> asset_pool_ =
        std::make_unique<services::BlockingPool>(3);
    CommandHandler commands_;
    std::function<void(App&)> setup_;
    std::function<void(App&, const WindowEvent&)> window_events_;
    std::function<void(App&, const RunEvent&)> on_run_event_;
    StateRegistry state_;
    bool exiting_ = false;
    std::atomic<bool> loop_ended_{false};
    int exit_code_ = 0;
    int automation_windows_ = 0;
    std::uint32_t next_bytes_id_ = 0;
    int bench_windows_ = 0;
    int automation_idle_periods_ = 0;
    static constexpr guint kAutomationIdleSeconds = 15;
    bool trace_paint_ = false;
    bool first_paint_reported_ = false;
    int traced_requests_ = 0;
    int traced_calls_ = 0;
    Clock::duration traced_request_time_{};
    Clock::time_point start_;
};

}  // namespace

void prepare_web_process_environment() {
    // Script that runs only some thousand times, such as a page's boot and its first render,
    // stays in the interpreter instead of being compiled to machine code: a market window's web
    // process keeps about 5 MiB less than with thresholds of 5000 and 1000 (and those saved 2.5
    // against the engine's own), while hot code (a ladder's repaint, thousands of calls a second)
    // still reaches the compiler within its first seconds and paints no slower afterwards.
    // Values the user has set win.
    ::setenv("JSC_thresholdForJITAfterWarmUp", "20000", 0);
    ::setenv("JSC_thresholdForJITSoon", "4000", 0);
    // The engine's collection timers start a collection soon after any allocation, timed to spend
    // a share of a core that grows with what was allocated (by default 0.25 % per MB for young
    // objects, 0.03 % for the whole heap). A fed market window allocates steadily, so every page
    // process ran a full collection every four to five seconds: each marks the whole heap and
    // throws away the compiled code of whatever is not running at that moment, which is most of a
    // page's handlers (they run a few times a second), to be compiled again. With both timers
    // about thirty times less eager, allocation itself still asks for the collections it needs,
    // and a fed page process runs about 2 full collections where it ran 12: about an eighth less
    // CPU for a fed window, for about 2 MiB more per window until the first timed one has run.
    ::setenv("JSC_percentCPUPerMBForEdenTimer", "0.0001", 0);
    ::setenv("JSC_percentCPUPerMBForFullTimer", "0.00001", 0);
}

WebViewVersion web_view_version() {
    return {webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()};
}

Result<std::unique_ptr<App>> make_gtk_app(ShellOptions options) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return make_error("cannot open a display (is DISPLAY set?)");
    }
    auto app = std::make_unique<GtkApp>(std::move(options));
    app->trace("gtk-init");
    if (auto s = app->init(); !s) return std::move(s).take_error();
    app->trace("web-context");
    return std::unique_ptr<App>(std::move(app));
}

}  // namespace qv::shell
