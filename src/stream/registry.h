// The process-wide records that hold the stream scopes together: the control lock that orders
// every start and stop, the registry of scope locks, and `stream_state` with what runs in every
// scope, the latest subscription request and the stored venue credentials.
//
// Lock order: stream_control_lock, then the registry mutex (inside stream_registry_get_or_insert
// only), then the scope lock, then the stream_state mutex, then a payload holder's mutex. The
// stream_state mutex is never held across a wait or a send into a control queue.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/async/async.h"
#include "src/stream/channel.h"
#include "src/stream/secret_text.h"
#include "src/stream/stream_types.h"

namespace qv::stream {

inline constexpr std::chrono::seconds kTaskStopWait{3};

struct SubscriptionRequest {
    std::string market_url;
    std::string user_url;
    std::vector<std::string> asset_ids;
    std::vector<std::string> condition_ids;
    std::optional<SecretText> api_key;
    std::optional<SecretText> secret;
    std::optional<SecretText> passphrase;
    std::optional<std::string> funder_address;
    bool custom_feature_enabled = true;
    // The window takes only trade, order and error frames of the market channel.
    bool essential_frames_only = false;
};

// One channel's part of a scope entry.
struct ChannelSlot {
    StreamDiagnostics diag;
    std::optional<async::Sender<StreamControl>> control;
    std::optional<async::TaskHandle> task;
    std::shared_ptr<SubscribePayloadHolder> payload;
    std::vector<std::string> ids;
    std::optional<std::string> url;
};

struct ScopeStream {
    ChannelSlot market;
    ChannelSlot user;
    std::optional<SecretText> credentials_fingerprint;  // user channel
    bool custom_feature_enabled = false;                // market channel
};

struct StreamAuthSession {
    SecretText api_key;
    SecretText secret;
    SecretText passphrase;
    // Zeroes key, secret and passphrase, in that order.
    void wipe() {
        api_key.wipe();
        secret.wipe();
        passphrase.wipe();
    }
    ~StreamAuthSession() { wipe(); }
};

struct StreamState {
    std::optional<SubscriptionRequest> last_params;
    std::optional<StreamAuthSession> stream_auth_session;
    std::unordered_map<std::string, ScopeStream> scopes;
};

// Everything the stream core keeps for the process. One instance serves the program
// (`StreamCore::instance()`); tests make their own.
class StreamCore {
  public:
    static StreamCore& instance();
    StreamCore() = default;
    StreamCore(const StreamCore&) = delete;
    StreamCore& operator=(const StreamCore&) = delete;

    async::AsyncRwLock& stream_control_lock() { return control_lock_; }
    // The scope's lock, created on first use; entries are never removed.
    std::shared_ptr<async::AsyncMutex> stream_registry_get_or_insert(const std::string& scope);
    std::size_t registry_size() const;

    // Runs `fn` under the stream_state mutex.
    template <class F>
    auto with_state(F&& fn) {
        std::lock_guard lock(state_mu_);
        return fn(state_);
    }

    // Applies a channel task's diagnostics update when its scope still has an entry.
    DiagSink diag_sink();

    // The clock and connector the channel tasks get; tests swap them before starting tasks.
    async::Clock* clock = &async::real_clock();
    std::function<async::Task<Result<ConnectedStream>>(std::string url)> connect;

  private:
    async::AsyncRwLock control_lock_;
    mutable std::mutex registry_mu_;
    std::map<std::string, std::shared_ptr<async::AsyncMutex>, std::less<>> registry_;
    std::mutex state_mu_;
    StreamState state_;
};

// Waits for the task to end, at most 3 s of `clock`; then cancels it and returns at once.
async::Task<void> await_task_or_cancel(async::TaskHandle task, async::Clock& clock);

// Takes the scope's entry out of stream_state, tells both tasks to close, and waits for each
// (3 s at most, then cancelled). The caller holds stream_control_lock (shared with the scope
// lock, or exclusive).
async::Task<void> stop_scope_stream(StreamCore& core, std::string scope);

}  // namespace qv::stream
