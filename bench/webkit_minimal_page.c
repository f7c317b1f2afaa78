/* The reference for the program's start-up figures: the least a WebKitGTK program does to paint
 * one small page in a 1200 x 800 window, on the same machine and the same rendering policy.
 * Prints "first-paint-ms N" (from the start of main to the page's second animation frame) and
 * stays up, idle, until it is signalled. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>

static gint64 started;

static void on_painted(WebKitUserContentManager* ucm, WebKitJavascriptResult* r, gpointer data) {
    (void)ucm;
    (void)r;
    (void)data;
    fprintf(stderr, "first-paint-ms %.1f\n", (double)(g_get_monotonic_time() - started) / 1000.0);
    fflush(stderr);
}

int main(int argc, char** argv) {
    started = g_get_monotonic_time();
    gtk_init(&argc, &argv);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm, "painted");
    g_signal_connect(ucm, "script-message-received::painted", G_CALLBACK(on_painted), NULL);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(
        settings, getenv("QV_COMPOSITING") ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                           : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm,
                                              "settings", settings, NULL));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(
        WEBKIT_WEB_VIEW(view),
        "<!doctype html><body style='background:#0c0a09;color:#fff'><p>Quorvellan Polymarket</p>"
        "<script>requestAnimationFrame(() => requestAnimationFrame(() => "
        "webkit.messageHandlers.painted.postMessage(1)));</script></body>",
        "https://reference.invalid/");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
