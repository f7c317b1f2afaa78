/* The WebKitGTK half of the ladder painting benchmark: one 1200 x 900 window with the program's
 * rendering policy (accelerated compositing off unless QV_COMPOSITING is set) showing the page
 * file named by the first argument. Every message the page posts to the "report" handler is
 * written to standard output as one line, so the caller can sample CPU around the page's rounds;
 * the message "done" ends the program. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void on_report(WebKitUserContentManager* ucm, WebKitJavascriptResult* r, gpointer data) {
    (void)ucm;
    (void)data;
    JSCValue* value = webkit_javascript_result_get_js_value(r);
    char* text = jsc_value_to_string(value);
    printf("%s\n", text);
    fflush(stdout);
    if (strcmp(text, "done") == 0) gtk_main_quit();
    g_free(text);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: webkit_ladder_paint PAGE.html\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm, "report");
    g_signal_connect(ucm, "script-message-received::report", G_CALLBACK(on_report), NULL);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(
        settings, getenv("QV_COMPOSITING") ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                           : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm,
                                              "settings", settings, NULL));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    gchar* uri = g_filename_to_uri(argv[1], NULL, NULL);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
