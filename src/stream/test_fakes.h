// An in-memory venue connection for the stream's tests: the test says what the peer sends and
// reads what the task sent. Safe to touch from the test thread while tasks run elsewhere.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/stream/connection.h"

namespace qv::stream::testing {

class FakeConnection final : public StreamConnection {
  public:
    struct Peer {
        std::mutex mu;
        std::vector<std::string> sent;
        std::vector<std::string> pongs;
        bool answer_ping = true;
        std::optional<std::size_t> fail_sends_from;  // sends at this index and later fail
        async::Clock* hang_sends_on = nullptr;       // sends never complete (until cancelled)
        async::Sender<Incoming> to_task;
        bool released = false;

        void say(Incoming::Kind k, std::string data = {}) {
            to_task.send(Incoming{k, std::move(data)});
        }
        std::vector<std::string> sent_copy() {
            std::lock_guard lock(mu);
            return sent;
        }
        bool is_released() {
            std::lock_guard lock(mu);
            return released;
        }
    };

    explicit FakeConnection(std::shared_ptr<Peer> peer) : peer_(std::move(peer)) {
        auto [tx, rx] = async::make_channel<Incoming>();
        peer_->to_task = std::move(tx);
        rx_ = std::move(rx);
    }
    ~FakeConnection() override {
        std::lock_guard lock(peer_->mu);
        peer_->released = true;
    }
    async::Receiver<Incoming>& incoming() override { return rx_; }
    async::Task<Status> send_text(std::string text) override {
        async::Clock* hang = nullptr;
        bool answer = false;
        {
            std::lock_guard lock(peer_->mu);
            if (peer_->fail_sends_from && peer_->sent.size() >= *peer_->fail_sends_from)
                co_return make_error("IO error: Broken pipe");
            hang = peer_->hang_sends_on;
            if (!hang) peer_->sent.push_back(text);
            answer = text == "PING" && peer_->answer_ping;
        }
        if (hang) co_await hang->sleep_for(std::chrono::hours(24 * 365));
        if (answer) peer_->say(Incoming::Kind::Text, "PONG");
        co_return Status{};
    }
    async::Task<Status> send_pong(std::string data) override {
        std::lock_guard lock(peer_->mu);
        peer_->pongs.push_back(std::move(data));
        co_return Status{};
    }

  private:
    std::shared_ptr<Peer> peer_;
    async::Receiver<Incoming> rx_;
};

}  // namespace qv::stream::testing
