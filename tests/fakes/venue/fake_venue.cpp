/*
 * Runs a scripted WebSocket venue as a Node child process and lets tests wait on what it records.
 * Certificates are made once per process and shared by the fakes, while each fake has its own
 * folder with a script and a record file. start() returns after the child has announced its port.
 * The child appends to the record file, and the waiting methods poll it by rereading it in full,
 * so no lock or signal links the two sides.
 */
#include "tests/fakes/venue/fake_venue.h"

#include "tests/fakes/port_line.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace qv::fakes {

namespace {

// Returns an empty string on failure, which callers test for.
std::string make_temp_dir(const char* stem) {
    std::string templ =
        (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!mkdtemp(templ.data())) return {};
    return templ;
}

// One set of certificates per test process; removed at exit. Never destroyed itself, so the
// exit handler can still read it.
const std::string& cert_dir() {
    // The initializer runs once even when several threads arrive together. A failure is kept too:
    // later calls get the same empty string and do not try again.
    static const std::string* dir = [] {
        auto* d = new std::string(make_temp_dir("qv-venue-certs"));
        std::string cmd = std::string("sh ") + QV_FAKE_VENUE_DIR + "/make_certs.sh " + *d;
        if (d->empty() || std::system(cmd.c_str()) != 0) {
            d->clear();
            return d;
        }
        // The handler can call cert_dir() because the static is initialized long before exit and
        // its string is never freed.
        std::atexit([] { std::filesystem::remove_all(cert_dir()); });
        return d;
    }();
    return *dir;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

// Works before any start(), since cert_dir() makes the certificates on first use.
std::string FakeVenue::ca_pem() { return read_file(cert_dir() + "/ca.pem"); }

Result<std::unique_ptr<FakeVenue>> FakeVenue::start(const Json& given) {
    // A script that is not an object, such as null, becomes {}, because value() below throws on
    // other JSON types.
    const Json script = given.is_object() ? given : Json::object();
    if (cert_dir().empty()) return make_error("cannot make the fake venue's certificates");
    std::unique_ptr<FakeVenue> v(new FakeVenue());
    v->dir_ = make_temp_dir("qv-venue");
    if (v->dir_.empty()) return make_error("cannot make a temporary folder");
    v->record_file_ = v->dir_ + "/records.jsonl";
    v->tls_ = script.value("tls", false);
    {
        // Both temporary streams close at their semicolons, so the files are on disk before the
        // child starts.
        std::ofstream(v->dir_ + "/script.json") << script.dump();
        std::ofstream(v->record_file_) << "";
    }
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return make_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    // The child closes all four originals after the dup2 calls. If it kept in[1], it would hold
    // its own stdin open and never see end of file there.
    for (int fd : {out[0], out[1], in[0], in[1]}) posix_spawn_file_actions_addclose(&fa, fd);
    std::vector<std::string> args = {
        "node",           std::string(QV_FAKE_VENUE_DIR) + "/fake_venue.mjs",
        "--script",       v->dir_ + "/script.json",
        "--record",       v->record_file_,
        "--certs",        cert_dir(),
        "--node-modules", QV_NODE_MODULES};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&v->pid_, "node", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Closing the parent's write end lets read_port_line see end of file at once if the child dies
    // before announcing a port.
    close(out[1]);
    close(in[0]);
    // Nothing is written to this pipe; holding it open keeps the child's stdin from ending. It is
    // stored before the rc check so the destructor closes it after a failed spawn as well.
    v->stdin_fd_ = in[1];
    if (rc != 0) {
        close(out[0]);
        v->pid_ = -1;
        return make_error(std::string("cannot start node: ") + std::strerror(rc));
    }
    auto port = read_port_line(out[0]);
    close(out[0]);
    if (!port) return make_error("the fake venue did not start");
    v->port_ = *port;
    return v;
}

// Ends the child's stdin, sends SIGTERM and reaps the child before its folder is removed.
FakeVenue::~FakeVenue() {
    if (stdin_fd_ >= 0) close(stdin_fd_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string FakeVenue::url(const std::string& path) const {
    return (tls_ ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<Json> FakeVenue::records() const {
    std::vector<Json> out;
    std::istringstream in(read_file(record_file_));
    std::string line;
    while (std::getline(in, line)) {
        auto j = Json::parse(line, nullptr, false);
        // A last line that is still being written fails to parse and is left out until a later
        // call.
        if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
}

std::vector<Json> FakeVenue::records(const std::string& ev) const {
    std::vector<Json> out;
    for (auto& r : records())
        if (r.value("ev", "") == ev) out.push_back(r);
    return out;
}

bool FakeVenue::wait_for(const std::function<bool(const std::vector<Json>&)>& pred,
                         std::chrono::milliseconds timeout) const {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so the predicate runs at least once even with a zero
        // timeout. It sees the full list from the start each time, not just new records.
        if (pred(records())) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool FakeVenue::wait_count(const std::string& ev, std::size_t n,
                           std::chrono::milliseconds timeout) const {
    return wait_for(
        [&](const std::vector<Json>& rs) {
            std::size_t c = 0;
            // The comparison adds 1 or 0. Records from before the call count too: with two already
            // present, n = 3 waits for one more.
            for (auto& r : rs) c += r.value("ev", "") == ev;
            return c >= n;
        },
        timeout);
}

}  // namespace qv::fakes
