// The asynchronous commands and the destroyed-window clean-up run on a pool of their own that
// grows with waiting work: their bodies may wait on the network, disk or locks.
#pragma once

#include "src/app/ports.h"

namespace qv::app {

// The spawner over the process-wide runtime, which it creates on first use.
AsyncSpawner& ensure_async_runtime();

}  // namespace qv::app
