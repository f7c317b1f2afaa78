// The live stream as start-up installs it: the window-destroyed clean-up, and the application
// handle the stream commands give their tasks.
#pragma once

#include <memory>
#include <string>

#include "src/stream/events.h"

namespace qv::stream {

// What the window lifecycle needs of the stream.
class StreamPort {
  public:
    virtual ~StreamPort() = default;
    // Stops the stream scope of a destroyed window (its label). Runs in a task and may block.
    virtual void stop_destroyed_window_stream(const std::string& /*label*/) {}
};

// Stops a destroyed window's scope on the task runtime; the caller never waits.
std::unique_ptr<StreamPort> make_stream_port();

}  // namespace qv::stream
