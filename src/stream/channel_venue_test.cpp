// The channel task against the fake venue over loopback, on virtual time: with time standing
// still, market text leaves only at the 64 KiB mark and before a reconnect.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "platform/shell/testing/headless_host.h"
#include "src/stream/channel.h"
#include "src/stream/console.h"
#include "src/stream/test_util.h"
#include "tests/fakes/venue/fake_venue.h"

namespace qv::stream {
namespace {

using fakes::FakeVenue;
using testing::eventually;

struct Harness {
    shell::testing::HeadlessHost host;
    std::mutex mu;
    std::set<std::string> closing;
    async::VirtualClock clock;
    std::atomic<std::uint64_t> frames{0};
    std::pair<async::Sender<StreamControl>, async::Receiver<StreamControl>> control =
        async::make_channel<StreamControl>();
    async::TaskHandle task;

    Harness() { host.add_window("main"); }
    ~Harness() {
        control.first.send(StreamControl::close());
        // The task uses the host and the clock until it returns: on a loaded machine the close
        // can take longer than usual, so cancel it rather than destroy them under it.
        if (!task.wait_blocking(std::chrono::seconds(5))) {
            task.cancel();
            task.wait_blocking(std::chrono::seconds(60));
        }
        set_console_sink({});
    }
    std::mutex lines_mu;
    std::vector<std::string> lines;
    bool saw_line(std::string_view part) {
        std::lock_guard lock(lines_mu);
        for (auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    // Moves virtual time once the task sits in its reconnect wait.
    void pass_reconnect_wait() {
        ASSERT_TRUE(
            eventually([&] { return saw_line("Reconnecting in 1s") && clock.sleepers() > 0; }));
        clock.advance(std::chrono::seconds(1));
    }
    void start(const std::string& url) {
        set_console_sink([this](std::string_view l) {
            std::lock_guard lock(lines_mu);
            lines.emplace_back(l);
        });
        ChannelEnv env;
        env.app = StreamApp{&host, [this](std::string_view l) {
                                std::lock_guard lock(mu);
                                return closing.count(std::string(l)) > 0;
                            }};
        env.clock = &clock;
        env.diag = [this](const std::string&, const std::string&, const DiagUpdate& u) {
            StreamDiagnostics d;
            u(d);
            frames += d.frames_received;
        };
        task = async::Runtime::instance().spawn(
            run_stream(std::move(env), "main", "market", url,
                       std::make_shared<SubscribePayloadHolder>("SUB"), std::move(control.second)));
    }
    std::vector<shell::testing::EmittedEvent> events() { return host.events(); }
};

Json burst_script(int count) {
    const std::string templ =
        R"({"event_type":"price_change","asset_id":"71321045679252212594626385532706912750332728571942532289631379312455583992563","seq":%d})";
    return {{"connections",
             {{{"steps",
                {{{"wait_messages", 1}},
                 {{"burst", {{"count", count}, {"template", templ}}}},
                 {{"close", {{"code", 1000}, {"reason", "bye"}}}}}}},
              {{"steps", {{{"wait_messages", 1}}}}}}}};
}

TEST(ChannelAgainstVenue, BurstArrivesInOrderInFewEventsAllBeforeTheReconnectNotice) {
    auto v = FakeVenue::start(burst_script(2000));
    ASSERT_TRUE(v) << v.error();
    Harness h;
    h.start((*v)->url());
    ASSERT_TRUE(eventually([&] {
        for (auto& e : h.events())
            if (e.event == "stream-reconnecting//main") return true;
        return false;
    }));
    auto ev = h.events();
    ASSERT_GE(ev.size(), 2u);
    EXPECT_EQ(ev.back().event, "stream-reconnecting//main");
    std::string all;
    std::size_t data_events = 0;
    for (std::size_t i = 0; i + 1 < ev.size(); ++i) {
        ASSERT_EQ(ev[i].event, "stream-data//main");
        std::string text = Json::parse(ev[i].payload_json).get<std::string>();
        EXPECT_LT(text.size(), 65536u + 400u);
        all += text;
        ++data_events;
    }
    // Time stood still: only the high-water mark and the reconnect let text out.
    EXPECT_LE(data_events, all.size() / 65536 + 1);
    std::size_t at = 0;
    for (int seq = 0; seq < 2000; ++seq) {
        std::string frame = "\"seq\":" + std::to_string(seq) + "}\r\n";
        std::size_t found = all.find(frame, at);
        ASSERT_NE(found, std::string::npos) << "frame " << seq;
        at = found + frame.size();
    }
    EXPECT_EQ(at, all.size());
    // The reconnect waits 1 s of virtual time, then the second connection is announced.
    h.pass_reconnect_wait();
    ASSERT_TRUE(eventually([&] { return h.events().back().event == "is-connected//main"; }));
    ASSERT_TRUE((*v)->wait_count("message", 2));
    EXPECT_EQ((*v)->records("message")[1]["data"], "SUB");
}

TEST(ChannelAgainstVenue, AClosingWindowGetsNothing) {
    auto v = FakeVenue::start(burst_script(300));
    ASSERT_TRUE(v) << v.error();
    Harness h;
    {
        std::lock_guard lock(h.mu);
        h.closing.insert("main");
    }
    h.start((*v)->url());
    ASSERT_TRUE(eventually([&] { return h.frames.load() >= 300; }));
    h.pass_reconnect_wait();
    ASSERT_TRUE((*v)->wait_count("request", 2));
    EXPECT_TRUE(h.events().empty());
}

}  // namespace
}  // namespace qv::stream
