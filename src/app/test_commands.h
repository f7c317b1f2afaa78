// Commands that exist only in test builds, for the end-to-end suites: they reach the shell
// directly, ahead of the command table.
#pragma once

#ifdef QV_TEST_BUILD

#include "platform/shell/app.h"

namespace qv::app {

// True when `call` named a test command (it is then settled).
bool handle_test_command(shell::App& app, shell::Invocation& call);

}  // namespace qv::app

#endif
