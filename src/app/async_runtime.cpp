#include "src/app/async_runtime.h"

#include "platform/async/async.h"

namespace qv::app {
namespace {

class RuntimeSpawner final : public AsyncSpawner {
public:
    void spawn(std::function<void()> job) override {
        // Nobody waits for these tasks: each settles its own call.
        async::Runtime::instance().spawn(async::run_blocking(std::move(job))).release();
    }
};

}  // namespace

AsyncSpawner& ensure_async_runtime() {
    static RuntimeSpawner* spawner = new RuntimeSpawner();
    return *spawner;
}

}  // namespace qv::app
