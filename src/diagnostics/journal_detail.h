// The inner workings of the journal writer that start-up does not need but tests drive directly: the
// channel, the source the writer waits on, and the writer loop itself.
#pragma once

#include "src/diagnostics/diagnostics.h"

#include <condition_variable>
#include <deque>
#include <variant>

namespace qv::diag {

struct WaitTimedOut {};
struct SourceClosed {};
using SourceItem = std::variant<Json, WaitTimedOut, SourceClosed>;

// What the writer waits on: the next record, or the deadline, or the end of all senders.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    virtual SourceItem pop_until(std::chrono::steady_clock::time_point deadline) = 0;
};

// Bounded, many senders and one receiver; a send never waits.
class JournalChannel : public RecordSource {
public:
    explicit JournalChannel(std::size_t slots = kJournalChannelSlots) : slots_(slots) {}

    // False when the record was dropped (full or closed).
    bool try_send(Json record);
    void close();
    SourceItem pop_until(std::chrono::steady_clock::time_point deadline) override;
    std::size_t size() const;

private:
    std::size_t slots_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Json> queue_;
    bool closed_ = false;
};

// The body of the "pm-crash" thread, reading from any source, with the clock of the journal.
void journal_writer_loop(Journal& j, RecordSource& source, const std::string& version,
                         const std::optional<std::filesystem::path>& app_data_dir);

// The append of the fatal-error hook: never waits forever for a mutex its own thread may hold.
void append_journal_line_when_failing(Journal& j, const Json& record);

// The heartbeat record, including its lag-probe step (which may post a probe).
Json journal_heartbeat_record(Journal& j);

// A clock that moves only when told to.
class ManualClock : public Clock {
public:
    std::chrono::steady_clock::time_point steady_now() const override {
        std::lock_guard l(mu_);
        return steady_;
    }
    std::chrono::system_clock::time_point wall_now() const override {
        std::lock_guard l(mu_);
        return wall_;
    }
    void advance(std::chrono::milliseconds d) {
        std::lock_guard l(mu_);
        steady_ += d;
        wall_ += d;
    }
    void set_wall(std::chrono::system_clock::time_point w) {
        std::lock_guard l(mu_);
        wall_ = w;
    }

private:
    mutable std::mutex mu_;
    std::chrono::steady_clock::time_point steady_{std::chrono::hours(1000)};
    std::chrono::system_clock::time_point wall_{std::chrono::milliseconds(1765000123456)};
};

}  // namespace qv::diag
