/*
 * Hands a destroyed window's label to a stop task on the async runtime and releases its handle, so
 * the caller returns without waiting for the scope to close.
 */
#include "src/stream/port.h"

#include "src/stream/subscription.h"

namespace qv::stream {

namespace {

class RuntimeStreamPort final : public StreamPort {
  public:
    void stop_destroyed_window_stream(const std::string& label) override {
        async::Runtime::instance()
            .spawn(stream::stop_destroyed_window_stream(StreamCore::instance(), label))
            .release();
    }
};

}  // namespace

std::unique_ptr<StreamPort> make_stream_port() {
    return std::make_unique<RuntimeStreamPort>();
}

}  // namespace qv::stream
