#include "src/app/shell_options.h"

#include "config/asset_server.h"
#include "platform/base/random.h"

namespace qv::app {

shell::ShellOptions make_shell_options(const config::AppContext& context,
                                       const std::filesystem::path& data_dir,
                                       const std::filesystem::path& cache_dir) {
    shell::ShellOptions options;
    options.app_name = context.config.product_name;
    options.version = context.config.version;
    options.identifier = context.config.identifier;
    options.data_dir = data_dir / context.config.identifier;
    options.cache_dir = cache_dir / context.config.identifier;
    options.windows = context.config.windows;
    options.window_icon_rgba = context.default_window_icon_rgba;
    options.assets = [&context](std::string_view uri) {
        return config::serve_app_request(context.assets, context.config.security.csp, uri,
                                         random_u64);
    };
    return options;
}

}  // namespace qv::app
