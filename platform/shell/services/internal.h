// Pieces of the service set shared between its source files.
#pragma once

#include "platform/shell/services/services.h"

namespace qv::shell::services::detail {

void register_fs(ServiceMap& map, std::shared_ptr<Environment> env);
void register_http(ServiceMap& map, std::shared_ptr<Environment> env);
void register_updater(ServiceMap& map, std::shared_ptr<Environment> env);

// A string argument, or the texts the services reject a missing one with.
Result<std::string> string_arg(const Json& args, const char* key);

}  // namespace qv::shell::services::detail
