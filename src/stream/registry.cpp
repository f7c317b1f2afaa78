/*
 * Holds the process-wide stream records and takes a scope down in order. stop_scope_stream moves
 * both channels' senders and tasks out of the state and erases the entry under the mutex, then
 * sends the closes and waits with the mutex free. A task that still reports after that finds no
 * entry, and its update is dropped.
 */
#include "src/stream/registry.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

namespace qv::stream {

using namespace boost::asio::experimental::awaitable_operators;

StreamCore& StreamCore::instance() {
    // Never destroyed: channel tasks may still report while the process exits.
    static StreamCore* core = new StreamCore();
    return *core;
}

std::shared_ptr<async::AsyncMutex> StreamCore::stream_registry_get_or_insert(
    const std::string& scope) {
    // Find and insert share one lock, so two first callers for a scope get the same mutex.
    std::lock_guard lock(registry_mu_);
    auto it = registry_.find(scope);
    if (it == registry_.end())
        it = registry_.emplace(scope, std::make_shared<async::AsyncMutex>()).first;
    return it->second;
}

std::size_t StreamCore::registry_size() const {
    std::lock_guard lock(registry_mu_);
    return registry_.size();
}

DiagSink StreamCore::diag_sink() {
    // `update` runs under the state mutex, so it must not call with_state again.
    return [this](const std::string& scope, const std::string& channel, const DiagUpdate& update) {
        with_state([&](StreamState& st) {
            auto it = st.scopes.find(scope);
            if (it == st.scopes.end()) return;
            update(channel == "user" ? it->second.user.diag : it->second.market.diag);
        });
    };
}

async::Task<void> await_task_or_cancel(async::TaskHandle task, async::Clock& clock) {
    if (!task.valid() || task.done()) co_return;
    // Set once, so another turn of the loop does not extend the wait.
    const auto deadline = clock.now() + kTaskStopWait;
    while (!task.done()) {
        if (clock.now() >= deadline) {
            task.cancel();
            task.release();
            co_return;
        }
        // Ends when either side finishes; the loop then checks which one it was.
        co_await (task.join() || clock.sleep_until(deadline));
    }
}

async::Task<void> stop_scope_stream(StreamCore& core, std::string scope) {
    std::optional<async::Sender<StreamControl>> market_tx, user_tx;
    std::optional<async::TaskHandle> market_task, user_task;
    const bool found = core.with_state([&](StreamState& st) {
        auto it = st.scopes.find(scope);
        if (it == st.scopes.end()) return false;
        market_tx = std::move(it->second.market.control);
        user_tx = std::move(it->second.user.control);
        market_task = std::move(it->second.market.task);
        user_task = std::move(it->second.user.task);
        st.scopes.erase(it);
        return true;
    });
    if (!found) co_return;
    // Both are told first, so the two tasks wind down side by side.
    for (auto* tx : {&market_tx, &user_tx}) {
        if (*tx) {
            (**tx).send(StreamControl::close());
            tx->reset();
        }
    }
    // The waits run one after the other, each with its own 3 s, so a stop can take about 6 s.
    if (market_task) co_await await_task_or_cancel(std::move(*market_task), *core.clock);
    if (user_task) co_await await_task_or_cancel(std::move(*user_task), *core.clock);
}

}  // namespace qv::stream
