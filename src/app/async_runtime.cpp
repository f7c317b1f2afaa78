#include "src/app/async_runtime.h"

#include "platform/async/async.h"

namespace qv::app {
namespace {

// Command bodies may block for long (an HTTP request waits for its peer), so they get a pool of
// their own that grows with waiting work: no number of slow calls delays an unrelated one, nor
// the runtime's blocking pool that file work and stream tasks use.
class RuntimeSpawner final : public AsyncSpawner {
public:
    void spawn(std::function<void()> job) override {
        // Nobody waits for these jobs: each settles its own call.
        pool_.post(std::move(job));
    }

  private:
    async::GrowingPool pool_{"qv-commands"};
};

}  // namespace

AsyncSpawner& ensure_async_runtime() {
    static RuntimeSpawner* spawner = new RuntimeSpawner();
    return *spawner;
}

}  // namespace qv::app
