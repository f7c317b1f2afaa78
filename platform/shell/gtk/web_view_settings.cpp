/*
 * Looks up WebKit's timer throttling features by identifier at run time and turns them off, so a
 * WebKit without them still works and merely yields false.
 */
#include <cstring>

#include "platform/shell/gtk/window_backend.h"

namespace qv::shell::gtk {

bool keep_page_timers_on_pace(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    std::size_t switched = 0;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const char* id = webkit_feature_get_identifier(feature);
        for (const char* wanted : kTimerThrottlingFeatures) {
            if (std::strcmp(id, wanted) != 0) continue;
            if (settings) webkit_settings_set_feature_enabled(settings, feature, FALSE);
            // Counted even with null settings, so a mere lookup gives the same answer as a real
            // switch.
            ++switched;
        }
    }
    webkit_feature_list_unref(features);
    return switched == std::size(kTimerThrottlingFeatures);
}

}  // namespace qv::shell::gtk
