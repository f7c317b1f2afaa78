// A command context over the headless shell for the app's tests: a spawner whose jobs wait until
// the test runs them, and ports that record what they were asked.
#pragma once

#include "platform/shell/testing/headless_host.h"
#include "src/app/command_table.h"
#include "src/app/dispatcher.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qv::app::testing {

class ManualSpawner : public AsyncSpawner {
public:
    void spawn(std::function<void()> job) override {
        std::lock_guard lock(mu_);
        jobs_.push_back(std::move(job));
    }
    std::size_t pending() const {
        std::lock_guard lock(mu_);
        return jobs_.size();
    }
    // Runs every queued job (and those they queue); returns how many ran.
    std::size_t run_all() {
        std::size_t n = 0;
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(mu_);
                if (jobs_.empty()) return n;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
            ++n;
        }
    }

private:
    mutable std::mutex mu_;
    std::deque<std::function<void()>> jobs_;
};

struct RecordingJournal : JournalPort {
    struct Phase {
        std::string label, phase;
        std::optional<std::size_t> alive;
        bool operator==(const Phase&) const = default;
    };
    std::vector<Phase> phases;
    std::vector<std::string> exits;
    void window_phase(std::string_view label, std::string_view phase,
                      std::optional<std::size_t> alive) override {
        phases.push_back({std::string(label), std::string(phase), alive});
    }
    void write_exit_record(std::string_view reason) override { exits.emplace_back(reason); }
};

struct RecordingSlots : WindowSlotsPort {
    std::vector<std::string> calls;
    void place_window(std::string_view l) override { calls.push_back("place:" + std::string(l)); }
    void release_destroyed_window(std::string_view l) override {
        calls.push_back("release:" + std::string(l));
    }
    void note_window_opened(std::string_view l) override { calls.push_back("opened:" + std::string(l)); }
    void window_open_failed(std::string_view l) override {
        calls.push_back("open-failed:" + std::string(l));
    }
    void save_now() override { calls.push_back("save"); }
};

struct RecordingStreams : StreamPort {
    std::mutex mu;
    std::vector<std::string> stopped;
    void stop_destroyed_window_stream(const std::string& label) override {
        std::lock_guard lock(mu);
        stopped.push_back(label);
    }
};

struct AppFixture {
    shell::testing::HeadlessHost host;
    shell::StateRegistry state;
    ManualSpawner spawner;
    ClosingWindows closing;
    std::atomic<bool> main_destroyed{false};
    RecordingSlots slots;
    RecordingStreams streams;
    RecordingJournal journal;
    CommandContext ctx{&host, &state, &spawner, &closing, &main_destroyed, &slots, &streams, &journal};

    shell::CommandHandler handler() { return make_invoke_handler(ctx); }

    // Calls a command from `label` and runs its task if it has one; the settled answer.
    std::optional<CommandResult> call(std::optional<std::string> label, std::string command,
                                      Json args = Json::object()) {
        auto outcome = host.call(handler(), std::move(label), std::move(command), std::move(args));
        spawner.run_all();
        // A body may hand its answer on to a task of the runtime: wait a while for it.
        if (auto r = outcome.result()) return r;
        return outcome.answer->wait(std::chrono::seconds(10));
    }
};

}  // namespace qv::app::testing
