/*
 * Keeps one sound store and one image proxy for the whole process and serves both to web pages
 * through two URL schemes. Each is built on first use from the same cached data folder, and
 * function-local statics mean that threads racing to that first use still get one object. A scheme
 * request passes the window gate before its handler runs, so a refused request never reaches a
 * store.
 */
#include "src/app/stores.h"

#include <memory>
#include <string>

#include "src/app/guards.h"
#include "src/diagnostics/diagnostics.h"
#include "src/images/images.h"
#include "src/sounds/sounds.h"

namespace qv::app {

// Looked up once and then kept, so a later change to the environment does not move the folder.
const std::optional<std::filesystem::path>& app_data_dir() {
    static const auto* dir = new std::optional<std::filesystem::path>(diag::default_app_data_dir());
    return *dir;
}

sounds::SoundStore& sound_store() {
    // Never destroyed: scheme requests and late commands may reach it while the process ends.
    static auto* store = new sounds::SoundStore(app_data_dir());
    return *store;
}

images::ImageProxy& image_proxy() {
    static auto* proxy = new images::ImageProxy({.app_data_dir = app_data_dir(),
                                                 .image_host = QV_IMAGE_HOST,
                                                 .client = http::make_http_client()});
    return *proxy;
}

shell::SchemeHandler gated_scheme(shell::SchemeHandler handler) {
    return [handler = std::move(handler)](const shell::SchemeRequest& req,
                                          shell::SchemeResponder responder) {
        // A request without a window label is refused too; testing that first keeps the
        // dereference valid.
        if (!req.window_label || !is_main_or_market_window(*req.window_label)) {
            shell::SchemeResponse refused;
            refused.status = 403;
            refused.content_type.clear();
            responder.respond(std::move(refused));
            return;
        }
        handler(req, std::move(responder));
    };
}

namespace {

void answer_sound(const shell::SchemeRequest& req, shell::SchemeResponder responder) {
    std::optional<std::string> origin = req.header("Origin");
    const std::string local_host = std::string(shell::kAppScheme) + ".localhost";
    // A disallowed origin is dropped, not refused: the store is asked as if the header were
    // absent.
    if (origin && !sounds::is_allowed_sound_origin(*origin, shell::kAppOrigin, local_host)) {
        origin.reset();
    }
    responder.respond(sound_store().serve(req.uri, origin));
}

}  // namespace

void register_store_schemes(shell::App& app) {
    app.register_scheme("qvsound", gated_scheme(answer_sound));
    app.register_scheme("qvimg", gated_scheme([](const shell::SchemeRequest& req,
                                                 shell::SchemeResponder responder) {
                            image_proxy().handle(req, std::move(responder));
                        }));
}

}  // namespace qv::app
