/* The floor under the market window paint benchmark's CPU figure: the least a WebKitGTK program
 * does to show a feed in N windows of a market window's size, on the same machine and the same
 * rendering policy. Each window holds a bare page with a canvas; the native side hands every
 * window a message of a price change's size RATE times a second the way the program delivers
 * events (through the program's own page extension, into a script world of the page, without
 * asking for a result), and the world's script parses it and changes one cell of the canvas in
 * the next animation frame. Prints "ready" once every page has taken a message and stays up
 * until it is signalled.
 *
 *   webkit_feed_floor WINDOWS [RATE] */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

#include "platform/shell/gtk/page_extension.h"

using namespace qv::shell::gtk;

static const char kWorld[] = "qv-floor";

static const char kPage[] =
    "<!doctype html><body style='margin:0;background:#0c0a09;color:#fff;font:12px sans-serif'>"
    "<p>Market</p><canvas width='248' height='400' style='width:248px;height:400px'></canvas>"
    "<script>const tell = () => webkit.messageHandlers.ready.postMessage(1);"
    "if (document.documentElement.dataset.fed) tell();"
    "else document.addEventListener('floor-ready', tell, { once: true });</script></body>";

// The world's script: what the extension calls with each message.
static const char kWorldScript[] =
    "let ctx = null, n = 0, frame = 0, told = false;"
    "const paint = () => { frame = 0; ctx.fillStyle = n % 2 ? '#1e3a8a' : '#7f1d1d';"
    "  ctx.fillRect(10, 100, 80, 20); ctx.fillStyle = '#fff'; ctx.fillText(String(n), 14, 114); };"
    "window.__qvDeliver = (name, text) => {"
    "  const m = JSON.parse(text); n = m.n;"
    "  if (!ctx) { const c = document.querySelector('canvas'); if (!c) return; ctx = c.getContext('2d'); }"
    "  if (!told) { told = true; document.documentElement.dataset.fed = '1';"
    "    document.dispatchEvent(new Event('floor-ready')); }"
    "  if (!frame) frame = requestAnimationFrame(paint);"
    "};";

// A price change of the size the benchmark's feed sends.
static const char kMessage[] =
    "{\"event_type\":\"price_change\",\"market\":\"0xa0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0a0"
    "a0a0a0a0a0a0a0a0a0a0\",\"price_changes\":[{\"asset_id\":\"81321045679252212594626385532706912"
    "750332728571942532289631379312455583990000\",\"price\":\"0.43\",\"size\":\"120\",\"side\":\"BUY\","
    "\"hash\":\"0x1f2e3d4c\",\"best_bid\":\"0.43\",\"best_ask\":\"0.44\"}],\"timestamp\":\"1797540000000\","
    "\"n\":%u}";

static GPtrArray* views;
static guint next_view;
static guint sent;
static guint ready_pages;

static void on_ready(WebKitUserContentManager* ucm, WebKitJavascriptResult* r, gpointer data) {
    (void)ucm;
    (void)r;
    (void)data;
    if (++ready_pages == views->len) {
        printf("ready\n");
        fflush(stdout);
    }
}

// One window per tick, in turn, so each gets RATE messages a second.
static gboolean tick(gpointer data) {
    (void)data;
    auto* view = static_cast<WebKitWebView*>(g_ptr_array_index(views, next_view));
    next_view = (next_view + 1) % views->len;
    char text[sizeof kMessage + 16];
    snprintf(text, sizeof text, kMessage, sent++ / views->len);
    webkit_web_view_send_message_to_page(
        view, webkit_user_message_new(kPageDeliverMessage, g_variant_new("(ss)", "price", text)), NULL,
        NULL, NULL);
    return G_SOURCE_CONTINUE;
}

static gboolean on_signal(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    if (argc < 2 || atoi(argv[1]) < 1) {
        fprintf(stderr, "usage: webkit_feed_floor WINDOWS [RATE]\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_web_extensions_directory(context, QV_PAGE_EXTENSION_DIR);
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new("(su)", kWorld, kPageExtensionProtocol));
    const int windows = atoi(argv[1]);
    const int rate = argc > 2 && atoi(argv[2]) > 0 ? atoi(argv[2]) : 5;
    views = g_ptr_array_new();
    for (int i = 0; i < windows; i++) {
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_hardware_acceleration_policy(
            settings, getenv("QV_COMPOSITING") ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                               : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        WebKitUserContentManager* ucm = webkit_user_content_manager_new();
        webkit_user_content_manager_register_script_message_handler(ucm, "ready");
        WebKitUserScript* script = webkit_user_script_new_for_world(
            kWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
            kWorld, NULL, NULL);
        webkit_user_content_manager_add_script(ucm, script);
        webkit_user_script_unref(script);
        g_signal_connect(ucm, "script-message-received::ready", G_CALLBACK(on_ready), NULL);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window), 384, 520);
        gtk_window_move(GTK_WINDOW(window), (i % 5) * 384, (i / 5) * 540);
        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm,
                                                  "settings", settings, NULL));
        gtk_container_add(GTK_CONTAINER(window), view);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "http://floor.invalid/");
        gtk_widget_show_all(window);
        g_ptr_array_add(views, view);
    }
    g_timeout_add(MAX(1, 1000 / (rate * windows)), tick, NULL);
    g_unix_signal_add(SIGTERM, on_signal, NULL);
    g_unix_signal_add(SIGINT, on_signal, NULL);
    gtk_main();
    return 0;
}
