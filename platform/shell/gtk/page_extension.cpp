// The page extension (see page_extension.h): loaded by WebKit into each page process, set up
// with the bridge world's name and the shell's protocol number.
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "platform/shell/gtk/page_extension.h"

namespace {

using namespace qv::shell::gtk;

WebKitScriptWorld* bridge_world = nullptr;

// Calls the bridge world's delivering function of the page's top frame, as the shell's script
// would: a page that has none (not the app's own, or not started yet) drops the event.
void deliver(WebKitWebPage* page, const char* name, const char* payload) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
    if (!frame) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, bridge_world);
    if (!context) return;
    JSCValue* fn = jsc_context_get_value(context, "__qvDeliver");
    if (jsc_value_is_function(fn)) {
        JSCValue* result = jsc_value_function_call(fn, G_TYPE_STRING, name, G_TYPE_STRING, payload,
                                                   G_TYPE_NONE);
        if (result) g_object_unref(result);
        jsc_context_clear_exception(context);
    }
    g_object_unref(fn);
    g_object_unref(context);
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
    if (std::strcmp(webkit_user_message_get_name(message), kPageDeliverMessage) != 0) return FALSE;
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ss)"))) return TRUE;
    const char* name = nullptr;
    const char* payload = nullptr;
    g_variant_get(params, "(&s&s)", &name, &payload);
    deliver(page, name, payload);
    return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(kPageHelloMessage, g_variant_new_uint32(kPageExtensionProtocol)),
        nullptr, nullptr, nullptr);
}

}  // namespace

// The shell's set-up data is (su): the bridge world's name and its protocol number. With any
// other, or another protocol, the module stays out of the way and the shell keeps its scripts.
extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
    auto* setup = const_cast<GVariant*>(data);
    if (bridge_world || !setup || !g_variant_is_of_type(setup, G_VARIANT_TYPE("(su)"))) return;
    const char* world = nullptr;
    guint32 protocol = 0;
    g_variant_get(setup, "(&su)", &world, &protocol);
    if (protocol != kPageExtensionProtocol || !*world) return;
    bridge_world = webkit_script_world_new_with_name(world);
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
