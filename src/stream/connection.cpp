/*
 * Opens WebSocket connections as a client, over plain TCP or TLS, and turns arriving frames into a
 * queue of messages. connect_stream_socket() parses the URL and races connect_inner() against a
 * deadline; connect_inner() resolves the host, races TCP attempts, adds TLS for wss and passes the
 * stream to open_websocket(). That sends the upgrade request, checks the answer and starts
 * read_loop(), which then does the reading while Session does the writing. Both share one Core,
 * which holds the stream and the bytes read ahead. Failures come back as error texts in a Result,
 * a Status or an Incoming of kind Error.
 */
#include "src/stream/connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <simdjson.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <mutex>

#include "platform/base/random.h"
#include "src/stream/frame_text.h"

namespace qv::stream {

namespace detail {
extern const std::size_t kBuiltinRootCount;
// Turned into a string_view without a length, so the array must end in a NUL.
extern const char kBuiltinRootsPem[];
}  // namespace detail

namespace asio = boost::asio;
using asio::ip::tcp;
using async::Task;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// A connection attempt or request can still be running on a pool thread while the process
// exits; OpenSSL's own exit-time clean-up would free what that thread is using. The system takes
// the memory back anyway, so the clean-up is switched off before anything starts OpenSSL.
[[maybe_unused]] const bool kOpensslWithoutExitCleanup =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;


// Makes an awaited Asio operation return its error code as the first tuple element instead of
// throwing, which is why callers unpack it with a structured binding.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Shared by the whole process. connect_stream_socket() sets it after a failure over IPv6, and
// outside test builds nothing here clears it again.
std::atomic<bool> g_prefer_ipv4{false};

// Values that tests can replace. Both fields are guarded by mu; readers copy them out under the
// lock and do the slow work, a lookup or PEM parsing, after releasing it.
struct Seams {
    std::mutex mu;
    std::string extra_roots;
    std::function<Result<std::vector<SocketAddress>>(const std::string&, std::uint16_t)> resolver;
};
// Never destroyed: a stream thread still connecting while the process exits must not read a
// torn-down resolver or lock a destroyed mutex.
Seams& seams() {
    static Seams* const s = new Seams;
    return *s;
}

// The cast to unsigned char matters: std::tolower has undefined behaviour for negative values,
// which a byte of 0x80 or above would give where char is signed.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower_ascii(a) == lower_ascii(b); }

std::string io_error(const boost::system::error_code& ec) { return "IO error: " + ec.message(); }

// Each started group of three bytes becomes four characters, so 16 bytes give 24 and 20 bytes give
// 28. EVP_EncodeBlock also writes a closing NUL, which lands on the string's own terminator just
// past size().
std::string base64(const unsigned char* data, std::size_t n) {
    std::string out(4 * ((n + 2) / 3), '\0');
    int len =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    return out;
}

// Expects the bare address, without the square brackets of a URL; parse_stream_url() has already
// removed them. The 16 bytes of buf are enough for an IPv6 address, and the parsed value is
// dropped.
bool is_ip_literal(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Accepts one trailing dot, so "a.b." is checked as "a.b", while "a..b" and "." fail on an empty
// label. Underscores are allowed in labels.
bool is_valid_dns_name(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    if (host.back() == '.') host.remove_suffix(1);
    std::size_t start = 0;
    // The comparison is <= so that an empty last label is still looked at: for "a." left over from
    // "a..", start reaches 2, equal to the size, and the empty label is refused.
    while (start <= host.size()) {
        std::size_t end = host.find('.', start);
        if (end == std::string_view::npos) end = host.size();
        std::string_view label = host.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
        }
        start = end + 1;
    }
    return true;
}

// ---- name resolution

Result<std::vector<SocketAddress>> system_resolve(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Fixing the socket type keeps getaddrinfo from listing the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
    if (rc != 0) {
        // With EAI_SYSTEM the real cause is in errno, so it has to be read before another call can
        // overwrite it.
        std::string reason = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
        return make_error("IO error: failed to lookup address information: " + reason);
    }
    std::vector<SocketAddress> out;
    for (addrinfo* p = res; p; p = p->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        SocketAddress a;
        if (p->ai_family == AF_INET) {
            auto* sa = reinterpret_cast<sockaddr_in*>(p->ai_addr);
            inet_ntop(AF_INET, &sa->sin_addr, text, sizeof text);
            a.port = ntohs(sa->sin_port);
        } else if (p->ai_family == AF_INET6) {
            auto* sa = reinterpret_cast<sockaddr_in6*>(p->ai_addr);
            inet_ntop(AF_INET6, &sa->sin6_addr, text, sizeof text);
            a.v6 = true;
            a.port = ntohs(sa->sin6_port);
            // The flow information arrives in network byte order like the port, but the scope id
            // is already in host order and is copied as it is.
            a.flow = ntohl(sa->sin6_flowinfo);
            a.scope = sa->sin6_scope_id;
        } else {
            continue;
        }
        a.ip = text;
        out.push_back(std::move(a));
    }
    freeaddrinfo(res);
    return out;
}

// Gives the addresses for a host without blocking the calling coroutine. A resolver set by a test
// is asked even for IP literals; otherwise a literal skips the lookup and becomes the single
// result.
Task<Result<std::vector<SocketAddress>>> resolve(const std::string& host, std::uint16_t port) {
    std::function<Result<std::vector<SocketAddress>>(const std::string&, std::uint16_t)>
        override_fn;
    {
        std::lock_guard lock(seams().mu);
        override_fn = seams().resolver;
    }
    if (!override_fn && is_ip_literal(host)) {
        SocketAddress a;
        a.v6 = host.find(':') != std::string::npos;
        a.ip = host;
        a.port = port;
        co_return std::vector<SocketAddress>{a};
    }
    // The lookup blocks, so it runs on a pool of its own, which no other kind of work can fill;
    // the job owns its copies. A test's resolver stands in for the system's, on the same pool.
    if (!override_fn) override_fn = system_resolve;
    // Allocated once and never deleted, so a lookup that is still blocked at process exit does not
    // lose its pool.
    static auto* lookups = new async::GrowingPool("qv-lookups");
    auto w = co_await async::detail::Waker::make();
    // The result slot is shared between the job and this coroutine, so the job still has somewhere
    // valid to write if the coroutine is gone by the time the lookup returns.
    auto out = std::make_shared<std::optional<Result<std::vector<SocketAddress>>>>();
    auto job = std::make_shared<std::pair<std::string, std::uint16_t>>(host, port);
    lookups->post([w, out, job, lookup = std::move(override_fn)] {
        // The result has to be stored before the wake, because the woken coroutine reads it
        // straight away.
        out->emplace(lookup(job->first, job->second));
        w->wake();
    });
    co_await w->wait();
    co_return std::move(**out);
}

tcp::endpoint to_endpoint(const SocketAddress& a) {
    boost::system::error_code ec;
    auto ip = asio::ip::make_address(a.ip, ec);
    if (ip.is_v6()) {
        auto v6 = ip.to_v6();
        // inet_ntop leaves the scope out of the address text, so it is put back here; a link-local
        // IPv6 address cannot be reached without knowing its interface.
        v6.scope_id(a.scope);
        return tcp::endpoint(v6, a.port);
    }
    return tcp::endpoint(ip, a.port);
}

// ---- TLS

Result<std::unique_ptr<asio::ssl::context>> make_tls_context() {
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* c = ctx->native_handle();
    SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(c, TLS1_3_VERSION);
    // OpenSSL keeps two separate lists: set_ciphersuites covers TLS 1.3 and set_cipher_list covers
    // TLS 1.2. Changing one leaves the other as it was.
    if (SSL_CTX_set_ciphersuites(
            c, "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256") != 1 ||
        SSL_CTX_set_cipher_list(c,
                                "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
                                "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-AES256-GCM-SHA384:"
                                "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-CHACHA20-POLY1305") != 1 ||
        SSL_CTX_set1_groups_list(c, "X25519:P-256:P-384") != 1) {
        return make_error("TLS error: cannot configure the TLS client");
    }
    SSL_CTX_set_options(c, SSL_OP_NO_TICKET | SSL_OP_NO_RENEGOTIATION);
    // Only the built-in roots (and a test build's extra ones): never the system store.
    X509_STORE* store = X509_STORE_new();
    std::string extra;
    {
        std::lock_guard lock(seams().mu);
        extra = seams().extra_roots;
    }
    for (const std::string_view pem :
         {std::string_view(detail::kBuiltinRootsPem), std::string_view(extra)}) {
        if (pem.empty()) continue;
        BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
        // The store takes its own reference to a certificate it adds, so the one returned by the
        // PEM reader is released on each pass. The loop ends when no further certificate can be
        // read.
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
        BIO_free(bio);
    }
    // Running out of PEM input leaves an entry in this thread's OpenSSL error queue. Left there,
    // it could be mistaken for the failure of a later TLS call on the same thread.
    ERR_clear_error();
    // The context takes over the store here, so it must not be freed separately.
    SSL_CTX_set_cert_store(c, store);
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
    return ctx;
}

// ---- framing

template <class S>
auto& lowest(S& s) {
    if constexpr (std::is_same_v<S, tcp::socket>) {
        return s;
    } else {
        return s.next_layer();
    }
}

// Turns a close payload into text. The first two bytes are the code, high byte first: 0x03 0xE8
// followed by "bye" gives code 1000 and reason "bye". A payload too short to hold a code gives
// "None".
std::string render_close(const std::string& payload) {
    if (payload.size() < 2) return "None";
    unsigned code =
        (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
    return "CloseFrame { code: " + std::to_string(code) + ", reason: \"" + payload.substr(2) +
           "\" }";
}

// Builds one complete masked client frame, with no fragmentation. The length takes the shortest
// form: 5 bytes of text start 0x81 0x85, while 300 bytes start 0x81 0xFE 0x01 0x2C, where 0xFE is
// the mask bit plus 126 and 0x012C is 300.
std::string build_frame(unsigned opcode, std::string_view payload) {
    std::string f;
    // The largest header is 14 bytes: 2 fixed, 8 of extended length and 4 of mask.
    f.reserve(payload.size() + 14);
    f.push_back(static_cast<char>(0x80 | opcode));
    std::size_t n = payload.size();
    if (n < 126) {
        f.push_back(static_cast<char>(0x80 | n));
    } else if (n <= 0xFFFF) {
        f.push_back(static_cast<char>(0x80 | 126));
        f.push_back(static_cast<char>(n >> 8));
        f.push_back(static_cast<char>(n & 0xFF));
    } else {
        f.push_back(static_cast<char>(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            f.push_back(static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF));
    }
    std::uint8_t mask[4];
    if (!fill_random(mask)) {
        auto r = random_u64();
        std::uint64_t v = r ? *r : 0x5a5a5a5a;
        std::memcpy(mask, &v, 4);
    }
    f.append(reinterpret_cast<const char*>(mask), 4);
    std::size_t at = f.size();
    f.append(payload);
    // The four mask bytes repeat over the payload, so byte 5 is combined with mask[1]. The header
    // and the mask itself stay as they are.
    for (std::size_t i = 0; i < n; ++i) f[at + i] = static_cast<char>(f[at + i] ^ mask[i & 3]);
    return f;
}

// State shared by the handshake, the reader and the writer of one connection. It is held by
// shared_ptr because read_loop() can outlast the Session that closes the socket.
template <class S>
struct Core {
    Core(S s, std::unique_ptr<asio::ssl::context> c) : ctx(std::move(c)), stream(std::move(s)) {}
    // Members are destroyed in reverse order, so ctx must stay declared before stream. It is null
    // for a plain TCP connection.
    std::unique_ptr<asio::ssl::context> ctx;  // outlives the stream built from it
    S stream;
    std::string buf;  // bytes read and not yet taken
    // Index of the first byte of buf not yet taken; buf.size() - pos bytes are waiting.
    std::size_t pos = 0;
    // Set by a failed write, after which later sends are refused without touching the socket. Read
    // errors do not set it; they are reported through the queue.
    bool dead = false;
};

// Reads until at least need bytes wait from pos on; it returns at once if they are there already,
// as with need 0. It may read far more than asked and leaves the surplus for later calls. Since it
// can move the data and reset pos, callers must index from c.pos again afterwards and keep no
// pointers into buf across it.
template <class S>
Task<boost::system::error_code> fill(Core<S>& c, std::size_t need) {
    while (c.buf.size() - c.pos < need) {
        // Space is reclaimed at no cost when all of it has been taken. Otherwise the leftover
        // bytes are moved to the front only once more than 1 MiB lies used before them, so small
        // frames do not cause a move each time.
        if (c.pos > 0 && c.pos == c.buf.size()) {
            c.buf.clear();
            c.pos = 0;
        } else if (c.pos > (1u << 20)) {
            c.buf.erase(0, c.pos);
            c.pos = 0;
        }
        std::size_t old = c.buf.size();
        // One read asks for between 64 KiB and 4 MiB. A need of 2 still offers 65536 bytes, and a
        // very large frame is gathered over several reads, so the buffer grows with the data that
        // really arrives.
        std::size_t chunk = std::max<std::size_t>(65536, std::min<std::size_t>(need, 1u << 22));
        c.buf.resize(old + chunk);
        auto [ec, n] =
            co_await c.stream.async_read_some(asio::buffer(c.buf.data() + old, chunk), kTuple);
        // The buffer was enlarged before the read, so it is cut back to what came in, also on
        // error; otherwise the zero filling would count as received data.
        c.buf.resize(old + n);
        if (ec) co_return ec;
    }
    co_return boost::system::error_code{};
}

// Copies n bytes out and moves past them. The caller must have called fill() for that many first,
// since a short buffer would give a short string and still advance pos by n.
template <class S>
std::string take(Core<S>& c, std::size_t n) {
    std::string out = c.buf.substr(c.pos, n);
    c.pos += n;
    return out;
}

// Parses server frames until an error or a close frame, and queues whole messages, pings and pongs
// in order of arrival. It owns a reference to the Core and the sending end of the queue, so both
// last as long as it runs. It answers nothing itself: a pong is up to whoever reads the queue.
template <class S>
Task<void> read_loop(std::shared_ptr<Core<S>> c, async::Sender<Incoming> out) {
    auto fail = [&](std::string text) {
        out.send(Incoming{Incoming::Kind::Error, std::move(text)});
    };
    auto fail_io = [&](const boost::system::error_code& ec) {
        // An aborted read is what closing the socket in ~Session() causes, so it ends the loop
        // without queueing an error.
        if (ec == asio::error::operation_aborted) return;
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
            fail("WebSocket protocol error: Connection reset without closing handshake");
        } else {
            fail(io_error(ec));
        }
    };
    std::string message;
    // Opcode of the data message being assembled, or -1 when there is none. Continuation frames
    // carry opcode 0, so the kind of the message must be remembered from its first frame.
    int message_opcode = -1;
    for (;;) {
        if (auto ec = co_await fill(*c, 2)) co_return fail_io(ec);
        auto b0 = static_cast<unsigned char>(c->buf[c->pos]);
        auto b1 = static_cast<unsigned char>(c->buf[c->pos + 1]);
        c->pos += 2;
        bool fin = b0 & 0x80;
        unsigned opcode = b0 & 0x0F;
        if (b0 & 0x70) co_return fail("WebSocket protocol error: Reserved bits are non-zero");
        if (b1 & 0x80)
            co_return fail("WebSocket protocol error: Received a masked frame from server");
        // Up to 125 this is the length itself; 126 means that 2 more bytes hold it and 127 that 8
        // do, high byte first. For 126 followed by 0x01 0x2C, len becomes 1 * 256 + 44 = 300.
        std::uint64_t len = b1 & 0x7F;
        if (len >= 126) {
            std::size_t extra = len == 126 ? 2 : 8;
            if (auto ec = co_await fill(*c, extra)) co_return fail_io(ec);
            len = 0;
            for (std::size_t i = 0; i < extra; ++i)
                len = (len << 8) | static_cast<unsigned char>(c->buf[c->pos + i]);
            c->pos += extra;
        }
        bool control = opcode >= 8;
        if (control && (len > 125 || !fin))
            co_return fail("WebSocket protocol error: Control frame too big or fragmented");
        // Checked before the payload is read, so an announced length alone cannot make the buffer
        // grow. It also keeps the sum with the earlier fragments below from wrapping around.
        if (len > kMaxFrameBytes) {
            co_return fail("Space limit exceeded: Message too long: " + std::to_string(len) +
                           " > " + std::to_string(kMaxFrameBytes));
        }
        if (!control) {
            // The message limit applies to the sum of the fragments, so the bytes gathered so far
            // count too. Control frames are left out because they are not part of the message.
            std::size_t have = message_opcode < 0 ? 0 : message.size();
            if (have + len > kMaxMessageBytes) {
                co_return fail(
                    "Space limit exceeded: Message too long: " + std::to_string(have + len) +
                    " > " + std::to_string(kMaxMessageBytes));
            }
        }
        // From here the whole payload is in buf starting at pos. Each case that goes on reading
        // has to move pos past exactly len bytes, or the next header would be read from the wrong
        // place.
        if (auto ec = co_await fill(*c, static_cast<std::size_t>(len))) co_return fail_io(ec);
        switch (opcode) {
            case 0x0:
                if (message_opcode < 0)
                    co_return fail(
                        "WebSocket protocol error: Continue frame but nothing to continue");
                message.append(c->buf, c->pos, static_cast<std::size_t>(len));
                c->pos += static_cast<std::size_t>(len);
                break;
            case 0x1:
            case 0x2:
                if (message_opcode >= 0)
                    co_return fail(
                        "WebSocket protocol error: Received a new message while a fragmented one "
                        "was in progress");
                message_opcode = static_cast<int>(opcode);
                // Room after the text lets the frame reader parse it in place.
                message.clear();
                message.reserve(static_cast<std::size_t>(len) + kParsePadding);
                message.append(c->buf, c->pos, static_cast<std::size_t>(len));
                c->pos += static_cast<std::size_t>(len);
                break;
            case 0x8:
                out.send(Incoming{Incoming::Kind::PeerClose,
                                  render_close(take(*c, static_cast<std::size_t>(len)))});
                // Nothing after a close frame is read, even if more bytes are already in the
                // buffer.
                co_return;
            case 0x9:
                out.send(Incoming{Incoming::Kind::Ping, take(*c, static_cast<std::size_t>(len))});
                // Control frames may come between the fragments of a message, so this goes on to
                // the next frame without touching message or message_opcode.
                continue;
            case 0xA:
                out.send(Incoming{Incoming::Kind::Pong, take(*c, static_cast<std::size_t>(len))});
                continue;
            default:
                co_return fail("WebSocket protocol error: Unknown opcode " +
                               std::to_string(opcode));
        }
        // More fragments follow; message and message_opcode keep the partial state.
        if (!fin) continue;
        bool text = message_opcode == 0x1;
        message_opcode = -1;
        // Appended fragments may have used up the room reserved with the first frame, so it is
        // checked again once the message is complete.
        if (message.capacity() - message.size() < kParsePadding)
            message.reserve(message.size() + kParsePadding);
        // The check waits for the whole message because a multi-byte character may be split
        // between two fragments, each of which would look invalid alone.
        if (text && !simdjson::validate_utf8(message.data(), message.size()))
            co_return fail("UTF-8 encoding error");
        out.send(
            Incoming{text ? Incoming::Kind::Text : Incoming::Kind::Binary, std::move(message)});
        // A moved-from string has unspecified contents; clearing it gives a known state for the
        // next message.
        message.clear();
    }
}

// The handle that callers hold: it offers the queue filled by read_loop() and writes frames to the
// same stream. Destroying it closes the connection.
template <class S>
class Session final : public StreamConnection {
  public:
    Session(std::shared_ptr<Core<S>> core, async::Receiver<Incoming> rx)
        : core_(std::move(core)), rx_(std::move(rx)) {}
    ~Session() override {
        // No closing handshake: the socket goes, and the reader ends on the aborted read.
        boost::system::error_code ec;
        // Closes the TCP layer directly, for TLS too. The pending read then completes as aborted,
        // and the reader drops its reference to the Core.
        lowest(core_->stream).close(ec);
    }
    async::Receiver<Incoming>& incoming() override { return rx_; }
    Task<Status> send_text(std::string text) override { co_return co_await send(0x1, text); }
    Task<Status> send_pong(std::string data) override { co_return co_await send(0xA, data); }

  private:
    // Sends one frame. Asio allows one composed write at a time on a stream, so a caller must wait
    // for one send to finish before starting the next, pongs included, and keep the Session alive
    // until then, as core_ is used after the write.
    Task<Status> send(unsigned opcode, std::string_view payload) {
        if (core_->dead) co_return make_error("IO error: Trying to work with closed connection");
        // Lives in the coroutine frame, so the bytes stay valid for as long as the write is
        // pending.
        std::string frame = build_frame(opcode, payload);
        auto [ec, n] = co_await asio::async_write(core_->stream, asio::buffer(frame), kTuple);
        if (ec) {
            core_->dead = true;
            co_return make_error(io_error(ec));
        }
        co_return Status{};
    }
    std::shared_ptr<Core<S>> core_;
    async::Receiver<Incoming> rx_;
};

// ---- the opening handshake

Result<HandshakeAnswer> parse_answer(std::string_view head, std::string_view key) {
    HandshakeAnswer a;
    std::size_t eol = head.find("\r\n");
    a.status_line = std::string(head.substr(0, eol));
    std::string_view rest =
        eol == std::string_view::npos ? std::string_view{} : head.substr(eol + 2);
    while (!rest.empty()) {
        std::size_t e = rest.find("\r\n");
        std::string_view line = rest.substr(0, e);
        rest = e == std::string_view::npos ? std::string_view{} : rest.substr(e + 2);
        if (line.empty()) break;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return make_error("HTTP format error: invalid header line");
        auto trim = [](std::string_view s) {
            while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
            while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
            return std::string(s);
        };
        a.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    std::string_view sl = a.status_line;
    // The fixed offsets rely on this shape: in "HTTP/1.1 404 Not Found" the space is at 8, the
    // code at 9 to 11 and the reason starts at 13. The minimum of 12 characters allows a line that
    // ends after the code.
    if (sl.substr(0, 5) != "HTTP/" || sl.size() < 12 || sl[8] != ' ')
        return make_error("HTTP format error: invalid status line");
    std::string_view code = sl.substr(9, 3);
    std::string_view reason = sl.size() > 13 ? sl.substr(13) : std::string_view{};
    if (code != "101")
        return make_error("HTTP error: " + std::string(code) + (reason.empty() ? "" : " ") +
                          std::string(reason));
    if (sl.substr(0, 8) != "HTTP/1.1")
        return make_error("WebSocket protocol error: HTTP version must be 1.1 or higher");
    // Names are compared without regard to case, and if a header is repeated the first one counts.
    auto header = [&](std::string_view name) -> const std::string* {
        for (auto& [k, v] : a.headers)
            if (iequals(k, name)) return &v;
        return nullptr;
    };
    auto* upgrade = header("Upgrade");
    if (!upgrade || !iequals(*upgrade, "websocket"))
        return make_error("WebSocket protocol error: No \"Upgrade: websocket\" in server reply");
    auto* connection = header("Connection");
    // Connection can be a list, so the word is searched for: "keep-alive, Upgrade" is accepted.
    if (!connection || lower_ascii(*connection).find("upgrade") == std::string::npos)
        return make_error("WebSocket protocol error: No \"Connection: upgrade\" in server reply");
    auto* accept = header("Sec-WebSocket-Accept");
    // The expected value is worked out from the key sent in this request, so an answer made for
    // another key is refused. This comparison is case-sensitive because base64 is.
    if (!accept || *accept != websocket_accept(key))
        return make_error(
            "WebSocket protocol error: Key mismatch in \"Sec-WebSocket-Accept\" header");
    return a;
}

// Runs the upgrade on a stream that is ready for use, which for wss means after the TLS handshake.
// On success the reader is already running when the connection is returned, so messages can be
// queued before the caller looks.
template <class S>
Task<Result<ConnectedStream>> open_websocket(std::shared_ptr<Core<S>> core, const StreamUrl& url) {
    std::uint8_t raw[16];
    if (!fill_random(raw)) co_return make_error("IO error: no randomness for the WebSocket key");
    std::string key = base64(raw, sizeof raw);
    std::string request = handshake_request(url, key);
    auto [wec, wn] = co_await asio::async_write(core->stream, asio::buffer(request), kTuple);
    if (wec) co_return make_error(io_error(wec));
    std::size_t end = std::string::npos;
    while ((end = core->buf.find("\r\n\r\n")) == std::string::npos) {
        // Limits how much is kept while the end of the headers has not been seen.
        if (core->buf.size() > 65536)
            co_return make_error("HTTP format error: handshake answer too long");
        // pos is still 0 here, so asking for one byte more than is held forces at least one new
        // read.
        if (auto ec = co_await fill(*core, core->buf.size() + 1)) {
            if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
                co_return make_error("WebSocket protocol error: Handshake not finished");
            co_return make_error(io_error(ec));
        }
    }
    // Adding 2 keeps the CRLF of the last header line and leaves out the blank line.
    auto answer = parse_answer(std::string_view(core->buf).substr(0, end + 2), key);
    if (!answer) co_return std::move(answer).take_error();
    // Skips all 4 bytes of the CRLF CRLF. Frames sent right behind the answer may already be in
    // buf, and read_loop() takes them from this position.
    core->pos = end + 4;
    auto [tx, rx] = async::make_channel<Incoming>();
    // The reader runs detached on the executor of this coroutine. From here on nothing else may
    // read from the stream or move pos.
    asio::co_spawn(co_await asio::this_coro::executor, read_loop<S>(core, std::move(tx)),
                   asio::detached);
    ConnectedStream out;
    out.connection = std::make_unique<Session<S>>(core, std::move(rx));
    out.answer = std::move(*answer);
    co_return out;
}

// Does all the work of one connect without a time limit of its own. url and clock are references
// and must outlive the task; over_ipv6 reports which family was used even when a later step fails
// or the deadline wins.
Task<Result<ConnectedStream>> connect_inner(const StreamUrl& url, bool prefer_ipv4,
                                            std::shared_ptr<bool> over_ipv6, async::Clock& clock) {
    auto addrs = co_await resolve(url.host, url.port);
    if (!addrs) co_return std::move(addrs).take_error();
    auto ordered = order_stream_addresses(std::move(*addrs), prefer_ipv4);
    if (ordered.empty()) co_return make_error("IO error: the host resolved to no address");
    auto ex = co_await asio::this_coro::executor;
    std::function<Task<Result<std::shared_ptr<tcp::socket>>>(std::size_t)> attempt =
        [ex, ordered](std::size_t i) -> Task<Result<std::shared_ptr<tcp::socket>>> {
        // The inner lambda captures nothing and takes its arguments by value, so they live in its
        // coroutine frame. A coroutine that used captures would depend on the lambda object still
        // existing when it resumes.
        return [](asio::any_io_executor ex,
                  tcp::endpoint ep) -> Task<Result<std::shared_ptr<tcp::socket>>> {
            auto sock = std::make_shared<tcp::socket>(ex);
            auto [ec] = co_await sock->async_connect(ep, kTuple);
            if (ec) co_return make_error(io_error(ec));
            co_return sock;
        }(ex, to_endpoint(ordered[i]));
    };
    auto won = co_await race_attempts<std::shared_ptr<tcp::socket>>(ordered.size(), attempt, clock);
    if (!won) co_return std::move(won).take_error();
    tcp::socket sock = std::move(**won);
    boost::system::error_code pec;
    auto peer = sock.remote_endpoint(pec);
    // Noted as soon as TCP is up, before TLS and the upgrade, so that a failure in those steps can
    // be blamed on the IPv6 path.
    if (!pec && peer.address().is_v6()) *over_ipv6 = true;

    if (url.scheme == "ws") {
        auto core = std::make_shared<Core<tcp::socket>>(std::move(sock), nullptr);
        co_return co_await open_websocket(core, url);
    }
    bool ip = is_ip_literal(url.host);
    if (!ip && !is_valid_dns_name(url.host)) co_return make_error("TLS error: Invalid DNS name");
    // Reading the trust roots takes milliseconds: not on the thread that carries every stream.
    auto made = async::run_blocking([] { return make_tls_context(); });
    auto ctx = co_await std::move(made);
    if (!ctx) co_return std::move(ctx).take_error();
    asio::ssl::stream<tcp::socket> tls(std::move(sock), **ctx);
    SSL* ssl = tls.native_handle();
    // Both branches set the identity that the certificate must match, and this has to happen
    // before the handshake. An IP address is matched as an address and sent without a server name,
    // since that extension carries DNS names only.
    if (ip) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, url.host.c_str());
        SSL_set1_host(ssl, url.host.c_str());
    }
    // Moving the unique_ptr does not move the context itself, so the stream's link to it stays
    // valid.
    auto core =
        std::make_shared<Core<asio::ssl::stream<tcp::socket>>>(std::move(tls), std::move(*ctx));
    auto [hec] = co_await core->stream.async_handshake(asio::ssl::stream_base::client, kTuple);
    if (hec) {
        if (hec == asio::error::eof || hec == asio::ssl::error::stream_truncated)
            co_return make_error("IO error: tls handshake eof");
        co_return make_error(io_error(hec));
    }
    co_return co_await open_websocket(core, url);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Result<StreamUrl> parse_stream_url(std::string_view url) {
    // handshake_request() puts parts of the URL into the request unescaped, so a space, CR or LF
    // let through here would break its lines.
    for (char c : url) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
            c == '`' || c == '{' || c == '|' || c == '}')
            return make_error("HTTP format error: invalid uri character");
    }
    std::size_t sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) {
        if (url.empty()) return make_error("HTTP format error: empty string");
        return make_error("HTTP format error: invalid format");
    }
    StreamUrl out;
    std::string scheme = lower_ascii(url.substr(0, sep));
    for (char c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return make_error("HTTP format error: invalid scheme");
    }
    std::string_view rest = url.substr(sep + 3);
    std::size_t auth_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, auth_end);
    std::string_view tail =
        auth_end == std::string_view::npos ? std::string_view{} : rest.substr(auth_end);
    if (authority.empty()) return make_error("URL error: No host name in the URL");
    std::size_t at = authority.rfind('@');
    std::string_view hostport = at == std::string_view::npos ? authority : authority.substr(at + 1);
    // Kept as written, with brackets and port, because the Host header needs that form while
    // lookups and certificate checks need the bare host.
    out.host_header = std::string(hostport);
    std::string_view host = hostport, port;
    if (!hostport.empty() && hostport.front() == '[') {
        std::size_t close = hostport.find(']');
        if (close == std::string_view::npos)
            return make_error("HTTP format error: invalid authority");
        host = hostport.substr(1, close - 1);
        std::string_view after = hostport.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return make_error("HTTP format error: invalid authority");
            port = after.substr(1);
        }
    } else {
        // The last colon separates the port. An IPv6 address therefore has to be written in
        // brackets, which the branch above handles.
        std::size_t colon = hostport.rfind(':');
        if (colon != std::string_view::npos) {
            host = hostport.substr(0, colon);
            port = hostport.substr(colon + 1);
        }
    }
    if (host.empty()) return make_error("URL error: URL contains empty host name");
    out.host = std::string(host);
    if (!port.empty()) {
        unsigned long v = 0;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return make_error("HTTP format error: invalid port");
            v = v * 10 + static_cast<unsigned>(c - '0');
            // Tested after each digit, so v stays small however long the port text is: 65536 is
            // refused at its fifth digit.
            if (v > 65535) return make_error("HTTP format error: invalid port");
        }
        out.port = static_cast<std::uint16_t>(v);
    }
    if (scheme != "ws" && scheme != "wss") return make_error("URL error: URL scheme not supported");
    out.scheme = scheme;
    if (port.empty()) out.port = scheme == "wss" ? 443 : 80;
    std::string_view target = tail.substr(0, tail.find('#'));
    out.target =
        target.empty() || target.front() != '/' ? "/" + std::string(target) : std::string(target);
    return out;
}

// Does no checking or escaping; it relies on parse_stream_url() having refused spaces and control
// characters.
std::string handshake_request(const StreamUrl& url, std::string_view key) {
    std::string r = "GET " + url.target + " HTTP/1.1\r\n";
    r += "Host: " + url.host_header + "\r\n";
    r += "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n";
    r += "Sec-WebSocket-Key: " + std::string(key) + "\r\n\r\n";
    return r;
}

// Computes the answer a server must give for a key: the SHA-1 of the key text, still in base64,
// joined with the fixed suffix of the WebSocket standard. The 20-byte digest becomes 28
// characters.
std::string websocket_accept(std::string_view key) {
    std::string in = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(in.data(), in.size(), digest, &len, EVP_sha1(), nullptr);
    return base64(digest, len);
}

// Removes duplicates and alternates the two families, so that one unreachable family does not hold
// up all the early attempts. For v6 A, v6 B, v4 C the order is A, C, B; with prefer_ipv4 it is C,
// A, B. Within a family the resolver's order is kept.
std::vector<SocketAddress> order_stream_addresses(std::vector<SocketAddress> addrs,
                                                  bool prefer_ipv4) {
    std::vector<SocketAddress> unique;
    for (auto& a : addrs) {
        if (std::find(unique.begin(), unique.end(), a) == unique.end())
            unique.push_back(std::move(a));
    }
    if (unique.empty()) return unique;
    bool any_v4 = std::any_of(unique.begin(), unique.end(), [](auto& a) { return !a.v6; });
    // The preference counts only if there is an IPv4 address; a host with IPv6 alone is still
    // tried.
    bool first_v6 = prefer_ipv4 && any_v4 ? false : unique.front().v6;
    std::vector<SocketAddress> first, other, out;
    for (auto& a : unique) (a.v6 == first_v6 ? first : other).push_back(std::move(a));
    // Runs to the length of the longer list, so once the shorter one is used up the rest follows
    // in order.
    for (std::size_t i = 0; i < std::max(first.size(), other.size()); ++i) {
        if (i < first.size()) out.push_back(std::move(first[i]));
        if (i < other.size()) out.push_back(std::move(other[i]));
    }
    return out;
}

bool stream_prefer_ipv4() { return g_prefer_ipv4.load(); }

std::size_t builtin_root_count() { return detail::kBuiltinRootCount; }
std::string_view builtin_roots_pem() { return detail::kBuiltinRootsPem; }

// Takes url by value because the coroutine may start after the caller's string is gone. The
// deadline covers the lookup, TCP, TLS and the upgrade together, measured on the given clock.
Task<Result<ConnectedStream>> connect_stream_socket(std::string url, async::Clock& clock) {
    auto parsed = parse_stream_url(url);
    if (!parsed) co_return std::move(parsed).take_error();
    const bool prefer_ipv4 = g_prefer_ipv4.load();
    auto over_ipv6 = std::make_shared<bool>(false);
    const auto deadline = clock.now() + STREAM_CONNECT_DEADLINE;
    // The operator cancels the loser and waits for it to end before it returns, so connect_inner()
    // can refer to parsed in this frame. Index 0 means that connect_inner() finished first, with
    // success or with an error.
    auto raced = co_await (connect_inner(*parsed, prefer_ipv4, over_ipv6, clock) ||
                           clock.sleep_until(deadline));
    Result<ConnectedStream> out =
        raced.index() == 0 ? std::move(std::get<0>(raced))
                           : Result<ConnectedStream>(
                                 make_error("IO error: connect did not complete within " +
                                            std::to_string(STREAM_CONNECT_DEADLINE.count()) + "s"));
    // An IPv6 connection that opened but then failed or ran out of time makes later connects try
    // IPv4 first. If TCP never connected the flag stays false and the order is unchanged.
    if (!out && *over_ipv6) g_prefer_ipv4.store(true);
    co_return out;
}

#ifdef QV_TEST_BUILD
namespace testing {
// Read each time a TLS context is built, so it affects wss connections whose context is made after
// this call.
void set_extra_trust_roots(std::string pem) {
    std::lock_guard lock(seams().mu);
    seams().extra_roots = std::move(pem);
}
// An empty function brings back the system lookup. A lookup that has already copied the old
// function still uses it.
void set_resolver_override(
    std::function<Result<std::vector<SocketAddress>>(const std::string&, std::uint16_t)> fn) {
    std::lock_guard lock(seams().mu);
    seams().resolver = std::move(fn);
}
void reset_prefer_ipv4() { g_prefer_ipv4.store(false); }
}  // namespace testing
#endif

}  // namespace qv::stream
