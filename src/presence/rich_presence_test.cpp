/*
 * Drives the presence code against a socket peer in the same process, under a clock that the tests
 * move by hand. Handshakes and cards travel over a real local socket to the peer's thread, which
 * stores them with the virtual time, and tests block until the stored frames satisfy a condition.
 * A test sets up its peer before the code searches for it, then runs single cycles on its own
 * thread or starts the loop on another. With the loop running, it waits for a sleep or a socket
 * wait before moving time, so thread speed does not decide the outcome.
 */
#include "src/presence/rich_presence.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <thread>
#include <vector>

namespace qv::presence {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Only guards against a hung test; no result depends on it.
constexpr auto kHangGuard = 10s;

// Time that moves only when the test moves it. Socket waits also wake when time moves.
class VirtualClock final : public PresenceClock {
  public:
    using Duration = std::chrono::steady_clock::duration;

    // Both ends are non-blocking: the drain in wait_readable() stops when the pipe is empty, and
    // advance() cannot hang on a full pipe while it holds the mutex.
    VirtualClock() {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
    }
    ~VirtualClock() override {
        ::close(wake_[0]);
        ::close(wake_[1]);
    }

    TimePoint now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // Counts the sleep and announces it before blocking, which is what wait_for_sleep() looks for.
    // The result is false when a stop request arrives before the deadline, and true once time has
    // reached it.
    bool sleep_until(TimePoint deadline, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        ++sleeps_;
        sleeping_ = true;
        cv_.notify_all();
        const bool reached = cv_.wait(lock, stop, [&] { return now_ >= deadline; });
        sleeping_ = false;
        return reached;
    }

    // Polls without a timeout, because real time means nothing here. The wake pipe is polled
    // beside the socket, and a byte in it sends the loop back to compare now_ with the deadline.
    Wait wait_readable(int fd, TimePoint deadline) override {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (now_ >= deadline) return Wait::timed_out;
                if (closing_) return Wait::failed;
                // Announced before poll() begins, so a test may move time in between. Nothing is
                // lost then, since the byte written by advance() stays in the pipe and ends the
                // poll at once.
                ++readers_;
                cv_.notify_all();
            }
            pollfd p[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            const int r = ::poll(p, 2, -1);
            {
                std::lock_guard lock(mutex_);
                --readers_;
            }
            if (r < 0 && errno != EINTR) return Wait::failed;
            // Any event counts, including a hang-up or an error, so the caller's own read is what
            // discovers a closed peer. Socket data also wins over a wake byte that arrives
            // together with it.
            if (r > 0 && p[0].revents != 0) return Wait::readable;
            char drain[64];
            // Draining comes before the next look at now_, and advance() changes now_ before it
            // writes. A byte swallowed here therefore cannot hide a move of time.
            while (::read(wake_[0], drain, sizeof drain) > 0) {
            }
        }
    }

    void advance(Duration d) {
        std::lock_guard lock(mutex_);
        // Two kinds of waiter need waking: the condition variable reaches sleep_until(), and the
        // pipe byte reaches a thread blocked in poll().
        now_ += d;
        cv_.notify_all();
        (void)!::write(wake_[1], "x", 1);
    }

    // Lets a loop stuck in a socket wait finish, so a failing test still ends.
    void shut() {
        std::lock_guard lock(mutex_);
        // The flag stays set, so later socket waits fail as well, unless their deadline has
        // already passed, which is checked first.
        closing_ = true;
        (void)!::write(wake_[1], "x", 1);
    }

    // Blocks until the loop has gone to sleep for the `n`-th time.
    [[nodiscard]] bool wait_for_sleep(int n) {
        std::unique_lock lock(mutex_);
        // Both conditions matter. Just after advance() the loop may not have woken yet, so
        // sleeping_ is still true from sleep 1, but sleeps_ is 1 and a wait for sleep 2 keeps
        // blocking until the next cycle is over.
        return cv_.wait_for(lock, kHangGuard, [&] { return sleeps_ >= n && sleeping_; });
    }

    [[nodiscard]] bool wait_for_reader() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, kHangGuard, [&] { return readers_ > 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any cv_;
    TimePoint now_ = TimePoint{} + 1h;
    // Runs over the clock's whole life and is not reset, so the argument of wait_for_sleep() is a
    // total, not a number of further sleeps.
    int sleeps_ = 0;
    bool sleeping_ = false;
    int readers_ = 0;
    bool closing_ = false;
    int wake_[2];
};

// Shifts write the lowest byte first whatever the host's byte order: 258 (0x102) becomes 02 01 00
// 00.
std::string le32(std::uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// Puts an eight-byte header, opcode then payload length, before the payload. frame(1, "{}") is ten
// bytes: 01 00 00 00, 02 00 00 00, then the two braces.
std::string frame(std::uint32_t opcode, std::string_view payload) {
    return le32(opcode) + le32(static_cast<std::uint32_t>(payload.size())) + std::string(payload);
}

struct Frame {
    std::uint32_t opcode;
    std::string payload;
    // Virtual time at which the peer decoded the frame. It equals the sending time only if the
    // test holds the clock still until the frame is recorded.
    PresenceClock::TimePoint at;
};

struct PeerConnection {
    std::vector<Frame> frames;
    // Set whichever side closed the connection.
    bool ended = false;
};

// A Discord client stand-in: listens on a local socket, answers the first frame of every
// connection with `answer` (none: stays silent) and records every frame it receives.
class FakePeer {
  public:
    FakePeer(std::string path, PresenceClock& clock, std::optional<std::string> answer,
             bool close_after_answer = false)
        : path_(std::move(path)),
          clock_(clock),
          answer_(std::move(answer)),
          close_after_answer_(close_after_answer) {
        // Places such as "snap.discord/" are subfolders, and bind() does not create missing
        // folders.
        fs::create_directories(fs::path(path_).parent_path());
        listen_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listen_, 8) != 0 || ::pipe2(control_, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "fake peer cannot listen on " << path_;
        }
        // Started last, because run() uses the listening socket and the control pipe without a
        // lock. The socket already listens here, so a client may connect as soon as the
        // constructor returns.
        thread_ = std::thread([this] { run(); });
    }

    ~FakePeer() {
        (void)!::write(control_[1], "q", 1);
        // The descriptors may be closed only after the join, since run() still polls them until it
        // reads the 'q'. The unlink at the end frees the path, letting the next peer bind to the
        // same one.
        thread_.join();
        if (client_ >= 0) ::close(client_);
        ::close(listen_);
        ::close(control_[0]);
        ::close(control_[1]);
        ::unlink(path_.c_str());
    }

    // Hangs up on the current client.
    void drop() { (void)!::write(control_[1], "d", 1); }

    // Blocks until `pred` holds over the connections seen so far; returns a copy of them.
    std::vector<PeerConnection> wait(
        const std::function<bool(const std::vector<PeerConnection>&)>& pred) {
        std::unique_lock lock(mutex_);
        // A timeout records a test failure but still returns whatever has been seen so far.
        EXPECT_TRUE(cv_.wait_for(lock, kHangGuard, [&] { return pred(conns_); }));
        return conns_;
    }

    std::vector<PeerConnection> connections() {
        std::lock_guard lock(mutex_);
        return conns_;
    }

  private:
    // Runs on the peer's thread, so client_ needs no lock. The socket is closed before `ended` is
    // set: a test that has seen `ended` can count on the next send from the code under test
    // hitting a closed connection.
    void end_client() {
        ::close(client_);
        client_ = -1;
        std::lock_guard lock(mutex_);
        conns_.back().ended = true;
        cv_.notify_all();
    }

    // Serves one client at a time from a single poll loop. Commands come first, then data from the
    // current client, then new connections, so readable bytes of an old client are handled before
    // a newcomer replaces it.
    void run() {
        std::string buffer;
        for (;;) {
            pollfd p[3] = {{control_[0], POLLIN, 0}, {listen_, POLLIN, 0}, {client_, POLLIN, 0}};
            // Without a client the third slot is left out of the poll. A failed poll, for example
            // one interrupted by a signal, is simply repeated.
            if (::poll(p, client_ >= 0 ? 3 : 2, -1) < 0) continue;
            if (p[0].revents != 0) {
                char c = 0;
                (void)!::read(control_[0], &c, 1);
                if (c == 'q') return;
                if (client_ >= 0) end_client();
                continue;
            }
            if (client_ >= 0 && p[2].revents != 0) {
                char chunk[4096];
                const ssize_t n = ::recv(client_, chunk, sizeof chunk, 0);
                // Zero means the client closed its end; an error is treated the same way.
                if (n <= 0) {
                    end_client();
                    continue;
                }
                buffer.append(chunk, static_cast<std::size_t>(n));
                on_bytes(buffer);
                continue;
            }
            if (p[1].revents != 0) {
                if (client_ >= 0) end_client();
                client_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                // Half a frame left by the previous client must not be joined to the first bytes
                // of this one.
                buffer.clear();
                std::lock_guard lock(mutex_);
                conns_.push_back({});
                cv_.notify_all();
            }
        }
    }

    // Takes as many complete frames as the buffer holds and leaves a partial one for the next
    // recv(), as a stream socket may split or join frames freely.
    void on_bytes(std::string& buffer) {
        while (buffer.size() >= 8) {
            std::uint32_t op = 0, len = 0;
            // Goes from the highest byte down to undo le32(): 02 01 00 00 gives 0x102, or 258.
            for (int i = 3; i >= 0; --i) {
                op = (op << 8) | static_cast<unsigned char>(buffer[i]);
                len = (len << 8) | static_cast<unsigned char>(buffer[4 + i]);
            }
            if (buffer.size() < 8 + std::size_t{len}) return;
            bool first = false;
            {
                std::lock_guard lock(mutex_);
                auto& frames = conns_.back().frames;
                // Has to be read before the push below, which makes the list non-empty. The frame
                // is also recorded before the answer goes out, so a client that has received the
                // answer has its handshake on record.
                first = frames.empty();
                frames.push_back({op, buffer.substr(8, len), clock_.now()});
                cv_.notify_all();
            }
            buffer.erase(0, 8 + std::size_t{len});
            // Later frames on the same connection get no answer. MSG_NOSIGNAL turns a client that
            // has already gone into a failed send instead of a SIGPIPE that would kill the test
            // process.
            if (first && answer_) {
                (void)!::send(client_, answer_->data(), answer_->size(), MSG_NOSIGNAL);
                if (close_after_answer_) {
                    end_client();
                    // Anything still buffered belongs to the connection just closed, so decoding
                    // stops here.
                    return;
                }
            }
        }
    }

    std::string path_;
    PresenceClock& clock_;
    std::optional<std::string> answer_;
    bool close_after_answer_;
    int listen_ = -1;
    int control_[2] = {-1, -1};
    int client_ = -1;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<PeerConnection> conns_;
    std::thread thread_;
};

const std::string kReady =
    frame(1, R"({"cmd":"DISPATCH","evt":"READY","data":{"v":1,"user":{"id":"1"}},"nonce":null})");

// Supplies an environment whose variables, random bytes, clock and connect call are under the
// test's control. The hooks may run on the loop's thread, so vars_ and attempts_ are guarded by
// mutex_, while the connection has its own mutex.
class PresenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qvp-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Points the search at a fresh temporary folder, so a real client on the machine is not
        // found.
        vars_["XDG_RUNTIME_DIR"] = dir_;
        env_.clock = &clock_;
        env_.pid = 4242;
        env_.get_env = [this](const char* name) -> std::optional<std::string> {
            std::lock_guard lock(mutex_);
            auto it = vars_.find(name);
            if (it == vars_.end()) return std::nullopt;
            return it->second;
        };
        env_.fill_random = [this](std::span<std::uint8_t> out) -> Status {
            if (random_fails_) return make_error("no entropy");
            // Repeatable yet changing bytes: 37, 74, 111 and so on modulo 256, the seventh being
            // 259 - 256 = 3. As 37 is odd, 256 bytes in a row are all different, so successive
            // nonces differ.
            for (auto& b : out) b = static_cast<std::uint8_t>(++counter_ * 37);
            return {};
        };
        env_.connect = [this](const std::string& path) {
            std::lock_guard lock(mutex_);
            // Noted before connecting, so failed attempts are counted too.
            attempts_.push_back(path);
            return connect_local_socket(path);
        };
    }
    void TearDown() override {
        // The stop request wakes a loop asleep in sleep_until(), and shut() wakes one blocked on
        // the socket. Both must precede the join, or it could wait forever, and the folder goes
        // last because the loop may still be using it.
        stop_.request_stop();
        clock_.shut();
        if (loop_.joinable()) loop_.join();
        fs::remove_all(dir_);
    }

    void start_loop() {
        // At most once per test: assigning to a thread that is still joinable terminates the
        // process.
        loop_ = std::thread([this] { run_presence(env_, conn_, stop_.get_token()); });
    }
    bool connected() {
        std::lock_guard lock(conn_.mutex);
        return conn_.fd >= 0;
    }
    std::vector<std::string> attempts() {
        std::lock_guard lock(mutex_);
        return attempts_;
    }
    std::string socket(std::string_view place = "", int index = 0) {
        return presence_socket_path(dir_, place, index);
    }

    std::string dir_;
    std::mutex mutex_;
    std::map<std::string, std::string> vars_;
    std::vector<std::string> attempts_;
    std::atomic<bool> random_fails_ = false;
    unsigned counter_ = 0;
    VirtualClock clock_;
    PresenceEnv env_;
    PresenceConnection conn_;
    std::stop_source stop_;
    std::thread loop_;
};

// Gives 0 for a connection that does not exist yet, so a predicate can run before the client has
// connected. A count of 2 means the handshake and the first card.
std::size_t frame_count(const std::vector<PeerConnection>& c, std::size_t i) {
    return c.size() > i ? c[i].frames.size() : 0;
}

// The comparison is between parsed values, so spacing and key order in the sent text do not
// matter. The nonce is spliced in from the received frame because it changes with each send.
Json expected_activity(std::int64_t pid, const std::string& nonce) {
    return Json::parse(R"({
      "cmd": "SET_ACTIVITY",
      "args": {"pid": )" +
                       std::to_string(pid) + R"(, "activity": {
        "assets": {"large_image": "quorvellan_logo", "large_text": "Quorvellan"},
        "buttons": [{"label": "Visit Quorvellan", "url": "https://quorvellan.com"},
                    {"label": "Visit Discord", "url": "https://discord.gg/quorvellan"}],
        "type": 3}},
      "nonce": ")" + nonce +
                       R"("})");
}

TEST(PresenceNonce, IsAFreshVersionFourUuid) {
    PresenceEnv env = real_presence_env();
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        auto nonce = presence_nonce(env);
        ASSERT_TRUE(nonce.ok());
        const std::string& n = *nonce;
        ASSERT_EQ(n.size(), 36u) << n;
        for (std::size_t k = 0; k < n.size(); ++k) {
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(n[k], '-') << n;
            } else {
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(n[k])) &&
                            !std::isupper(static_cast<unsigned char>(n[k])))
                    << n;
            }
        }
        // The version digit of a UUID; the check below covers the variant, whose top two bits are
        // binary 10, leaving 8, 9, a or b.
        EXPECT_EQ(n[14], '4') << n;
        EXPECT_NE(std::string_view("89ab").find(n[19]), std::string_view::npos) << n;
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 64u);
}

TEST(PresenceSocket, FolderComesFromTheFirstUsableVariable) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> vars;
        std::string want;
    };
    // Unset and empty are different cases: an unset variable moves the search on, while an empty
    // one ends it with an empty folder. The bytes C0 AF are an overlong encoding of '/', which
    // strict UTF-8 forbids.
    const Case cases[] = {
        {"runtime dir first", {{"XDG_RUNTIME_DIR", "/run/u"}, {"TMPDIR", "/t"}}, "/run/u"},
        {"TMPDIR without runtime dir", {{"TMPDIR", "/t"}, {"TMP", "/x"}}, "/t"},
        {"TMP then TEMP", {{"TEMP", "/e"}, {"TMP", "/x"}}, "/x"},
        {"TEMP last", {{"TEMP", "/e"}}, "/e"},
        {"empty value used as it is", {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/t"}}, ""},
        {"invalid text skipped", {{"XDG_RUNTIME_DIR", "/run/\xff"}, {"TMPDIR", "/t"}}, "/t"},
        {"overlong form is invalid", {{"XDG_RUNTIME_DIR", "/\xC0\xAF"}, {"TMP", "/x"}}, "/x"},
        {"non-ASCII text kept", {{"XDG_RUNTIME_DIR", "/run/\xC3\xA9"}}, "/run/\xC3\xA9"},
        {"none set", {}, ""},
    };
    for (const auto& c : cases) {
        PresenceEnv env;
        env.get_env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.vars.find(name);
            if (it == c.vars.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(presence_socket_dir(env), c.want) << c.name;
    }
}

TEST(PresenceSocket, PathsJoinWithOneSlashAndUnusablePathsFail) {
    EXPECT_EQ(presence_socket_path("/run/user/1000", "", 0), "/run/user/1000/discord-ipc-0");
    EXPECT_EQ(presence_socket_path("/tmp/", "snap.discord/", 9), "/tmp/snap.discord/discord-ipc-9");
    EXPECT_EQ(presence_socket_path("", "app/com.discordapp.Discord/", 3),
              "app/com.discordapp.Discord/discord-ipc-3");

    // At 125 characters this is longer than the 108 bytes Linux has for a socket path.
    EXPECT_EQ(connect_local_socket("/tmp/" + std::string(120, 'a')), -1);
    // The explicit length of 8 keeps the zero byte and the 'b' after it in the string; as a plain
    // C string it would end after "/tmp/a".
    EXPECT_EQ(connect_local_socket(std::string("/tmp/a\0b", 8)), -1);
    EXPECT_EQ(connect_local_socket("/nonexistent-folder/discord-ipc-0"), -1);
}

TEST_F(PresenceTest, SearchTriesFortyPlacesInOrderAndFindsTheFirstListener) {
    struct Case {
        std::string place;
        int index;
        std::size_t attempt;
    };
    // The places change fastest and the index slowest, so the attempt number is 4 * index +
    // position. For "snap.discord-canary/", third in the order, index 9 gives 36 + 3 = 39.
    const Case cases[] = {
        {"", 0, 1},  {"snap.discord/", 0, 4},         {"app/com.discordapp.Discord/", 1, 6},
        {"", 3, 13}, {"snap.discord-canary/", 9, 39},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex_);
            attempts_.clear();
        }
        FakePeer peer(socket(c.place, c.index), clock_, kReady);
        run_presence_cycle(env_, conn_);
        const auto tried = attempts();
        ASSERT_EQ(tried.size(), c.attempt) << c.place << c.index;
        EXPECT_EQ(tried.back(), socket(c.place, c.index));
        EXPECT_TRUE(connected());
        // Hanging up earlier could cut off the card before it is recorded. The wait for `ended`
        // after the drop then makes sure the next send fails.
        peer.wait([](auto& cs) { return frame_count(cs, 0) == 2; });
        peer.drop();
        peer.wait([](auto& cs) { return cs[0].ended; });
        run_presence_cycle(env_, conn_);  // the failed send empties the connection
        ASSERT_FALSE(connected());
    }

    // Nobody listening: forty silent attempts, then nothing.
    {
        std::lock_guard lock(mutex_);
        attempts_.clear();
    }
    run_presence_cycle(env_, conn_);
    const auto tried = attempts();
    ASSERT_EQ(tried.size(), 40u);
    EXPECT_FALSE(connected());
    // The fifth attempt is back at the plain folder with index 1, which shows that all four places
    // are tried before the index rises.
    EXPECT_EQ(std::vector<std::string>(tried.begin(), tried.begin() + 5),
              (std::vector<std::string>{socket("", 0), socket("app/com.discordapp.Discord/", 0),
                                        socket("snap.discord-canary/", 0),
                                        socket("snap.discord/", 0), socket("", 1)}));
    EXPECT_EQ(std::set<std::string>(tried.begin(), tried.end()).size(), 40u);
    EXPECT_EQ(tried.back(), socket("snap.discord/", 9));
}

TEST_F(PresenceTest, SendsTheCardEvery30SecondsAndReconnectsAfterTheClientDrops) {
    FakePeer peer(socket(), clock_, kReady);
    const auto t0 = clock_.now();
    start_loop();

    ASSERT_TRUE(clock_.wait_for_sleep(1));
    // Also holds back the advance below: the peer stamps frames on its own thread, and the first
    // card must be recorded while the clock still reads t0.
    auto seen = peer.wait([](auto& cs) { return frame_count(cs, 0) == 2; });
    const Frame& hello = seen[0].frames[0];
    EXPECT_EQ(hello.opcode, 0u);
    EXPECT_EQ(Json::parse(hello.payload),
              Json::parse(R"({"v": 1, "client_id": "1329485112373706752"})"));
    EXPECT_TRUE(Json::parse(hello.payload)["client_id"].is_string());

    clock_.advance(30s);
    ASSERT_TRUE(clock_.wait_for_sleep(2));
    seen = peer.wait([](auto& cs) { return frame_count(cs, 0) == 3; });
    std::vector<std::string> nonces;
    // Frame 0 is the handshake, so card i is due at t0 + (i - 1) * 30s: the first at once, the
    // second after 30 seconds.
    for (std::size_t i = 1; i < 3; ++i) {
        const Frame& f = seen[0].frames[i];
        EXPECT_EQ(f.opcode, 1u);
        const Json body = Json::parse(f.payload);
        nonces.push_back(body.at("nonce").get<std::string>());
        EXPECT_EQ(body, expected_activity(4242, nonces.back()));
        EXPECT_EQ(f.at, t0 + (i - 1) * 30s);
    }
    EXPECT_NE(nonces[0], nonces[1]);

    // The client quits: the next send fails and empties the connection, the one after reconnects.
    peer.drop();
    peer.wait([](auto& cs) { return cs[0].ended; });
    clock_.advance(30s);
    ASSERT_TRUE(clock_.wait_for_sleep(3));
    EXPECT_FALSE(connected());
    // Still one connection: the cycle that notices the loss does not reconnect within the same
    // interval.
    EXPECT_EQ(peer.connections().size(), 1u);

    clock_.advance(30s);
    ASSERT_TRUE(clock_.wait_for_sleep(4));
    seen = peer.wait([](auto& cs) { return frame_count(cs, 1) == 2; });
    EXPECT_TRUE(connected());
    EXPECT_EQ(seen[1].frames[0].opcode, 0u);
    EXPECT_EQ(seen[1].frames[1].opcode, 1u);
    // The loss is noticed at t0 + 60s, so the new handshake and its card both fall in the cycle at
    // t0 + 90s.
    EXPECT_EQ(seen[1].frames[1].at, t0 + 90s);
}

TEST_F(PresenceTest, HandshakeAnswerMustBeOneJsonValueUnderTheSizeCap) {
    // Two braces plus the padding make the payload exactly the cap, and the case with one more
    // blank goes a single byte past it.
    const std::string at_cap = "{}" + std::string(kMaxHandshakeAnswerBytes - 2, ' ');
    struct Case {
        const char* name;
        std::string answer;
        bool close_after = false;
        bool ready;
    };
    // Virtual time stands still here, so a case promising more bytes than it sends needs the peer
    // to hang up: a length of 10 followed by "{}" would otherwise wait for eight more bytes. ED A0
    // 80 encodes the surrogate U+D800, which UTF-8 does not allow.
    const Case cases[] = {
        {"READY dispatch", kReady, false, true},
        {"blanks around the value", frame(1, " \t\r\n{}\r\n "), false, true},
        {"opcode not examined", frame(7, "[1]"), false, true},
        {"exactly at the cap", frame(1, at_cap), false, true},
        {"one byte over the cap", frame(1, at_cap + " "), false, false},
        // The peer hangs up so that a missing cap shows as a failure, not a wait.
        {"length field near 4 GiB", le32(1) + le32(0xFFFFFFFFu) + "{}", true, false},
        {"not JSON", frame(1, "hello"), false, false},
        {"two values", frame(1, "{} {}"), false, false},
        {"empty payload", frame(1, ""), false, false},
        {"byte-order mark", frame(1, "\xEF\xBB\xBF{}"), false, false},
        {"invalid UTF-8 in a string", frame(1, "\"\xC0\xAF\""), false, false},
        {"encoded surrogate", frame(1, "\"\xED\xA0\x80\""), false, false},
        {"client hangs up mid payload", le32(1) + le32(10) + "{}", true, false},
        {"client hangs up mid header", le32(1), true, false},
    };
    for (const auto& c : cases) {
        FakePeer peer(socket(), clock_, c.answer, c.close_after);
        run_presence_cycle(env_, conn_);
        const bool ready = connected();
        EXPECT_EQ(ready, c.ready) << c.name;
        if (ready) {
            auto seen = peer.wait([](auto& cs) { return frame_count(cs, 0) == 2; });
            EXPECT_EQ(seen[0].frames[1].opcode, 1u) << c.name;
            // An accepted connection stays open, so the test closes it by hand. This lets the wait
            // below see the end and lets the next case start with no connection.
            std::lock_guard lock(conn_.mutex);
            ::close(conn_.fd);
            conn_.fd = -1;
        }
        // A failed attempt closes the socket without a close frame.
        auto seen = peer.wait([](auto& cs) { return !cs.empty() && cs[0].ended; });
        // Two frames are the handshake and the card, one is the handshake alone. A close frame
        // would raise either count.
        EXPECT_EQ(seen[0].frames.size(), c.ready ? 2u : 1u) << c.name;
    }
}

TEST_F(PresenceTest, SilentClientEndsTheAttemptAtTheTimeLimit) {
    FakePeer peer(socket(), clock_, std::nullopt);
    start_loop();
    // The deadline must be fixed before time moves. If the clock were advanced before the wait
    // began, the limit would count from the later time and the attempt would not end.
    ASSERT_TRUE(clock_.wait_for_reader());
    clock_.advance(kHandshakeAnswerLimit);
    ASSERT_TRUE(clock_.wait_for_sleep(1));
    EXPECT_FALSE(connected());
    auto seen = peer.wait([](auto& cs) { return !cs.empty() && cs[0].ended; });
    ASSERT_EQ(seen[0].frames.size(), 1u);
    EXPECT_EQ(seen[0].frames[0].opcode, 0u);
}

TEST_F(PresenceTest, FailedSendOnAnOpenConnectionSendsACloseFrame) {
    FakePeer peer(socket(), clock_, kReady);
    run_presence_cycle(env_, conn_);
    ASSERT_TRUE(connected());

    // Without random bytes no nonce can be made, so the send fails although the socket itself
    // still works. That is what leaves room for a close frame.
    random_fails_ = true;
    run_presence_cycle(env_, conn_);
    EXPECT_FALSE(connected());
    auto seen = peer.wait([](auto& cs) { return !cs.empty() && cs[0].ended; });
    // Handshake, card from the first cycle, then the close frame; the failed card leaves no trace.
    ASSERT_EQ(seen[0].frames.size(), 3u);
    EXPECT_EQ(seen[0].frames[2].opcode, 2u);
    EXPECT_EQ(Json::parse(seen[0].frames[2].payload), Json::object());

    // A new connection whose first send fails is dropped without a close frame.
    run_presence_cycle(env_, conn_);
    EXPECT_FALSE(connected());
    seen = peer.wait([](auto& cs) { return cs.size() == 2 && cs[1].ended; });
    EXPECT_EQ(seen[1].frames.size(), 1u);

    random_fails_ = false;
    run_presence_cycle(env_, conn_);
    EXPECT_TRUE(connected());
}

TEST_F(PresenceTest, EmptyRuntimeDirSearchesTheWorkingFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    {
        std::lock_guard lock(mutex_);
        // The second variable names a missing folder, so the peer can be found only if the empty
        // value is taken as it stands.
        vars_ = {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/nonexistent"}};
    }
    // The peer binds by absolute path while the client connects by a relative one; both name the
    // same socket because the working folder is dir_.
    FakePeer peer(dir_ + "/discord-ipc-0", clock_, kReady);
    run_presence_cycle(env_, conn_);
    // The working folder belongs to the whole process, so it is put back before the checks and
    // before TearDown() deletes dir_.
    fs::current_path(before);
    EXPECT_TRUE(connected());
    EXPECT_EQ(attempts(), std::vector<std::string>{"discord-ipc-0"});
}

TEST_F(PresenceTest, RealEnvironmentFindsTheClientInTheRuntimeDir) {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv() may invalidate the pointer that getenv() returned. An empty optional
    // records that the variable was unset, so it can be removed again afterwards.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    FakePeer peer(socket("", 2), clock_, kReady);
    PresenceEnv env = real_presence_env();
    run_presence_cycle(env, conn_);
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_TRUE(connected());
    auto seen = peer.wait([](auto& cs) { return frame_count(cs, 0) == 2; });
    const Json body = Json::parse(seen[0].frames[1].payload);
    // The fixture's fixed 4242 is not used here; the real environment must report this process's
    // own id.
    EXPECT_EQ(body.at("args").at("pid"), static_cast<std::int64_t>(::getpid()));
}

}  // namespace
}  // namespace qv::presence
