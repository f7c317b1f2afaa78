/* The reference for the program's start-up and memory figures: the least a WebKitGTK program does
 * to paint one small page in a 1200 x 800 window, on the same machine and the same rendering
 * policy. Prints "first-paint-ms N mono-us T" (N from the start of main, T the monotonic clock in
 * microseconds, both at the page's second animation frame) and stays up, idle, until it is
 * signalled. With QV_BENCH_WINDOWS set, each SIGUSR1 opens one more window with the same page,
 * as the program opens a further market window, and prints "window-paint" once it has painted. */
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>

static gint64 started;
static gboolean first_reported;
static WebKitSettings* settings;

static const char kPage[] =
    "<!doctype html><body style='background:#0c0a09;color:#fff'><p>Quorvellan Polymarket</p>"
    "<script>requestAnimationFrame(() => requestAnimationFrame(() => "
    "webkit.messageHandlers.painted.postMessage(1)));</script></body>";

static void on_painted(WebKitUserContentManager* ucm, WebKitJavascriptResult* r, gpointer data) {
    (void)ucm;
    (void)r;
    (void)data;
    gint64 now = g_get_monotonic_time();
    if (!first_reported) {
        first_reported = TRUE;
        fprintf(stderr, "first-paint-ms %.1f mono-us %lld\n", (double)(now - started) / 1000.0,
                (long long)now);
    } else {
        fprintf(stderr, "window-paint mono-us %lld\n", (long long)now);
    }
    fflush(stderr);
}

/* With QV_TRACE_FIRST_PAINT set, the same start-up steps the program reports, for a breakdown
 * stage by stage. */
static gboolean tracing;

static void trace(const char* step) {
    if (!tracing) return;
    fprintf(stderr, "[ref] %s-ms %.1f\n", step, (double)(g_get_monotonic_time() - started) / 1000.0);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent e, gpointer data) {
    static const char* const names[] = {"load-started", "load-redirected", "load-committed",
                                        "load-finished"};
    (void)view;
    (void)data;
    if (!first_reported) trace(names[e]);
}

static void open_window(int width, int height) {
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm, "painted");
    g_signal_connect(ucm, "script-message-received::painted", G_CALLBACK(on_painted), NULL);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm,
                                              "settings", settings, NULL));
    g_object_unref(ucm);
    if (!first_reported) trace("view-created");
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "https://reference.invalid/");
    if (!first_reported) trace("load-requested");
    gtk_widget_show_all(window);
}

static gboolean on_more_windows(gpointer data) {
    (void)data;
    open_window(400, 600);
    return G_SOURCE_CONTINUE;
}

static gboolean on_term(gpointer data) {
    (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    started = g_get_monotonic_time();
    tracing = getenv("QV_TRACE_FIRST_PAINT") != NULL;
    gtk_init(&argc, &argv);
    trace("gtk-init");
    settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(
        settings, getenv("QV_COMPOSITING") ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                           : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    trace("settings");
    open_window(1200, 800);
    trace("window-created");
    if (getenv("QV_BENCH_WINDOWS")) g_unix_signal_add(SIGUSR1, on_more_windows, NULL);
    g_unix_signal_add(SIGTERM, on_term, NULL);
    gtk_main();
    return 0;
}
