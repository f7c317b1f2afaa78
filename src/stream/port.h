// The live stream as start-up installs it: the window-destroyed clean-up, and the application
// handle the stream commands give their tasks.
#pragma once

#include <memory>

#include "src/app/ports.h"
#include "src/stream/events.h"

namespace qv::stream {

// Stops a destroyed window's scope on the task runtime; the caller never waits.
std::unique_ptr<app::StreamPort> make_stream_port();

}  // namespace qv::stream
