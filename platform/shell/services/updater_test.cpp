// The update flow against a loopback HTTPS feed, with packages signed by Debian's minisign using
// a key pair made for the test.
#include "platform/shell/services/updater.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/shell/services/minisign.h"
#include "platform/shell/services/services.h"
#include "src/app/update_rule.h"
#include "tests/fakes/https/fake_https_peer.h"

namespace qv::shell {
namespace {
namespace fs = std::filesystem;

// Binary mode keeps the bytes exactly as stored, which matters because the results are compared
// with downloads and passed to signature checks.
std::string read(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Base64 gives 4 characters for every 3 input bytes or part of them, so 4 bytes need 4 * ((4 + 2)
// / 3) = 8. EVP_EncodeBlock also writes a terminating zero, which lands on the string's own
// terminator; its return value leaves that zero out.
std::string b64(const std::string& s) {
    std::string out(4 * ((s.size() + 2) / 3), '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(s.data()),
                            static_cast<int>(s.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Returns the raw status of std::system, so compare it only with 0. The redirection is appended to
// the text and so binds to the last command of a chain; the `&&` makes a failed `cd` count as a
// failure too.
int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

constexpr const char* kHost = "updates.example.test";
// Shared by the signed file and the served route, which must stay byte for byte equal. With the 33
// bytes of kPrefix the package is 300033 bytes long.
constexpr std::size_t kRepeat = 300000;
const std::string kPrefix = "#!/bin/sh\necho quorvellan 2.0.52\n";

// Keys, package and signatures are made once for the suite and only read afterwards. The peer and
// the settings belong to the fixture object, which gtest builds anew for each test, so a test may
// change settings_ without affecting the next one.
class Updater : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes running at the same time out of each other's
        // directory.
        dir_ = fs::temp_directory_path() / ("qv-updater-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        // -W makes a key without a password, so neither this step nor the signing below stops at a
        // prompt.
        ASSERT_EQ(run("cd " + dir_.string() + " && minisign -G -W -p k.pub -s k.key"), 0);
        ASSERT_EQ(run("cd " + dir_.string() + " && minisign -G -W -p other.pub -s other.key"), 0);
        write(dir_ / "pkg", kPrefix + std::string(kRepeat, 'a'));
        ASSERT_EQ(
            run("cd " + dir_.string() + " && minisign -S -s k.key -m pkg -x pkg.sig -t 'build 52'"),
            0);
        // -l asks for the legacy format, which signs the message itself instead of a hash of it.
        // The same package thus has a signature of each kind.
        ASSERT_EQ(
            run("cd " + dir_.string() + " && minisign -S -l -s k.key -m pkg -x pkg.legacy.sig"), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static std::string pubkey(const char* name = "k.pub") { return b64(read(dir_ / name)); }
    static std::string sig(const char* name) { return b64(read(dir_ / name)); }

    // `path` and `signature` are independent, so a test can pair a served body with a signature
    // made for other bytes. The platform key is computed, which keeps the single entry from being
    // tied to one architecture.
    static Json feed(const char* version, const char* path, const std::string& signature) {
        return Json{
            {"version", version},
            {"notes", "fixes"},
            {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms",
             {{services::platform_key(),
               {{"url", std::string("https://") + kHost + path}, {"signature", signature}}}}}};
    }

    // Has to run before check(), which fills in only the endpoint and relies on the peer, key,
    // rule and trust settings made here.
    void start() {
        Json package_route{
            {"status", 200},
            {"headers", Json::array({Json::array({"Content-Type", "application/octet-stream"})})},
            {"body", kPrefix},
            {"repeat", {{"byte", "a"}, {"count", kRepeat}}}};
        // Changes one digit in a copy of the route. The length stays 300033 bytes, so a size check
        // could not tell the two packages apart and only the signature can.
        Json flipped = package_route;
        flipped["body"] = "#!/bin/sh\necho quorvellan 2.0.53\n";
        auto json_route = [](const Json& body) {
            return Json{{"status", 200}, {"body", body.dump()}};
        };
        // Each feed varies one thing against /latest.json: the signature format, the body behind
        // the address, or the version.
        Json script{{"routes",
                     {{"/latest.json", json_route(feed("2.0.52", "/pkg", sig("pkg.sig")))},
                      {"/legacy.json", json_route(feed("2.0.52", "/pkg", sig("pkg.legacy.sig")))},
                      {"/flipped.json", json_route(feed("2.0.52", "/flipped", sig("pkg.sig")))},
                      {"/same.json", json_route(feed("2.0.51", "/pkg", sig("pkg.sig")))},
                      {"/older.json", json_route(feed("2.0.50", "/pkg", sig("pkg.sig")))},
                      {"/pkg", package_route},
                      {"/flipped", flipped}}}};
        auto peer = fakes::FakeHttpsPeer::start(script, {kHost});
        ASSERT_TRUE(peer.ok()) << peer.error();
        peer_ = std::move(*peer);
        settings_.pubkey = pubkey();
        // Uses the application's own comparator rather than a stub, so these tests also cover the
        // rule that decides on an offer.
        settings_.version_rule = [](std::string_view running, const Json& release) {
            return app::updater_version_comparator(running, release);
        };
        settings_.extra_ca_file = peer_->ca_file();
        // Sends connections for kHost to the local peer while the address keeps its host name,
        // which is the name the certificate is checked against.
        settings_.connect_to = {peer_->connect_to(kHost)};
    }

    // Replaces the whole endpoint list, so no earlier address can answer instead. The running
    // version is fixed at 2.0.51, which makes 2.0.52 newer, 2.0.51 equal and 2.0.50 older.
    Result<std::optional<updater::Release>> check(const char* path) {
        settings_.endpoints = {std::string("https://") + kHost + path};
        return updater::check(settings_, "2.0.51");
    }

    static inline fs::path dir_;
    std::unique_ptr<fakes::FakeHttpsPeer> peer_;
    UpdaterSettings settings_;
};

TEST_F(Updater, OffersNewerReleaseDownloadsWithProgressAndVerifies) {
    start();
    auto r = check("/latest.json");
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    // Refers into `r`, which therefore has to outlive every use of `release`.
    const updater::Release& release = **r;
    EXPECT_EQ(release.version, "2.0.52");
    EXPECT_EQ(release.current_version, "2.0.51");
    EXPECT_EQ(release.raw_json["notes"], "fixes");

    std::vector<std::string> events;
    std::optional<std::uint64_t> length;
    std::uint64_t received = 0;
    updater::Progress progress;
    progress.started = [&](std::optional<std::uint64_t> n) {
        events.push_back("Started");
        length = n;
    };
    progress.progress = [&](std::uint64_t n) {
        // The number of chunks depends on the transfer, so consecutive calls are folded into one
        // entry. back() needs an earlier entry, which "Started" provides.
        if (events.back() != "Progress") events.push_back("Progress");
        received += n;
    };
    progress.finished = [&] { events.push_back("Finished"); };
    auto bytes = updater::download(settings_, release, progress);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(*bytes, read(dir_ / "pkg"));
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    // An empty optional equals no value, so this also fails when no content length was reported.
    EXPECT_EQ(length, bytes->size());
    // Holds only if each call reports the size of its own chunk and not a running total.
    EXPECT_EQ(received, bytes->size());
}

TEST_F(Updater, RefusesWhatDoesNotVerifyAndOffersNothingOld) {
    start();
    auto legacy = check("/legacy.json");
    ASSERT_TRUE(legacy.ok() && legacy->has_value());
    // The empty Progress leaves all three callbacks unset, so download has to work without them.
    EXPECT_TRUE(updater::download(settings_, **legacy, {}).ok());

    // The feed itself is accepted because its version is newer; the changed bytes are noticed only
    // once download has them.
    auto flipped = check("/flipped.json");
    ASSERT_TRUE(flipped.ok() && flipped->has_value());
    auto bad = updater::download(settings_, **flipped, {});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "the package signature does not verify");

    auto latest = check("/latest.json");
    ASSERT_TRUE(latest.ok() && latest->has_value());
    // Changed after the check, so the release is the same and only the key differs. A minisign
    // signature carries the id of its key, which allows an error distinct from that for altered
    // bytes.
    settings_.pubkey = pubkey("other.pub");
    auto other = updater::download(settings_, **latest, {});
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error(), "the signature was made with another key than the configured one");

    // A version refused by the rule is a successful check with an empty optional, not an error.
    for (const char* path : {"/same.json", "/older.json"}) {
        auto r = check(path);
        ASSERT_TRUE(r.ok()) << path << ": " << r.error();
        EXPECT_FALSE(r->has_value()) << path;
    }
    // No route exists for this path, and a feed that cannot be read must not look like "no
    // update".
    auto missing = check("/nothing.json");
    EXPECT_FALSE(missing.ok());
}

TEST_F(Updater, FeedOverPlainHttpOrUntrustedPeerIsRefused) {
    start();
    // The connection still reaches the peer, but nothing vouches for its certificate any more.
    settings_.extra_ca_file.clear();
    EXPECT_FALSE(check("/latest.json").ok());
    // Set directly because the check() helper builds https addresses.
    settings_.endpoints = {"http://127.0.0.1:1/latest.json"};
    EXPECT_FALSE(updater::check(settings_, "2.0.51").ok());
}

TEST(Minisign, TamperedSignatureFilesAreRefused) {
    fs::path dir = fs::temp_directory_path() / ("qv-minisign-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ASSERT_EQ(run("cd " + dir.string() + " && minisign -G -W -p k.pub -s k.key"), 0);
    write(dir / "m", "message");
    ASSERT_EQ(run("cd " + dir.string() + " && minisign -S -s k.key -m m -t 'trusted'"), 0);
    std::string key = read(dir / "k.pub"), sig = read(dir / "m.minisig");
    // Both forms are accepted: the text of the files and the base64 of that text, which is how the
    // settings and the feed carry them.
    EXPECT_TRUE(minisign::verify(key, sig, "message").ok());
    EXPECT_TRUE(minisign::verify(b64(key), b64(sig), "message").ok());
    std::string changed_comment = sig;
    // The 24 characters cover the label and the comment text, so the search passes over the
    // "untrusted comment:" line. Only the last letter changes; the signature over the message
    // stays valid and the comment's own signature has to catch it.
    changed_comment.replace(changed_comment.find("trusted comment: trusted"), 24,
                            "trusted comment: trustex");
    // Each case spoils one input and leaves the other two valid, so the expected text shows which
    // step refused.
    struct Case {
        std::string key, sig, message, error;
    } cases[] = {
        {key, sig, "messagf", "the package signature does not verify"},
        {key, changed_comment, "message", "the signature's trusted comment does not verify"},
        {key, "not a signature", "message", "the signature is not a minisign signature"},
        {"garbage", sig, "message", "the update public key is not a minisign public key"},
    };
    for (const auto& c : cases) {
        auto s = minisign::verify(c.key, c.sig, c.message);
        ASSERT_FALSE(s.ok()) << c.error;
        EXPECT_EQ(s.error(), c.error);
    }
    fs::remove_all(dir);
}

TEST(Install, ReplacesTheProgramFileKeepingItsMode) {
    fs::path dir = fs::temp_directory_path() / ("qv-install-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path target = dir / "program";
    write(target, "old");
    ::chmod(target.c_str(), 0750);
    ASSERT_TRUE(updater::install(target, "new program").ok());
    EXPECT_EQ(read(target), "new program");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission bits. 0750 differs from the usual
    // mode of a new file, so it has to come from the old one.
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    // One entry means that the file written beside the target was renamed and not left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    // Install replaces an existing file and does not create one; an empty package is refused
    // before the target changes, as the last read shows.
    EXPECT_FALSE(updater::install(dir / "missing", "x").ok());
    EXPECT_FALSE(updater::install(target, "").ok());
    EXPECT_EQ(read(target), "new program");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace qv::shell
