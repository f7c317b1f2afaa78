/*
 * Runs a scripted HTTPS server as a child process and reads back the requests it logged. start()
 * makes a temporary folder, fills it with certificates, the script and an empty record file, then
 * spawns the child and blocks until it prints its port. From then on the two sides share just the
 * record file, which requests() parses afresh on each call. The destructor stops the child before
 * it deletes the folder.
 */
#include "tests/fakes/https/fake_https_peer.h"

#include "tests/fakes/port_line.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

// POSIX leaves this declaration to the program. Passing it to posix_spawnp gives the children this
// process's environment.
extern char** environ;

namespace qv::fakes {

namespace {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter because tolower is undefined for negative values, which a plain char
        // above 127 can be.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// The pointers borrow the strings' own buffers, so args must outlive the result and stay
// unmodified until the spawn call returns. The closing null marks the end of the list for exec.
std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (auto& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

// Runs one command to its end with stdout and stderr discarded. A start failure, a non-zero exit
// and death by a signal all come back as errors.
Status run_quiet(std::vector<std::string> args) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    auto argv = argv_of(args);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp returns the error number itself, so the text comes from rc and not from errno.
    if (rc != 0) return make_error("cannot start " + args[0] + ": " + std::strerror(rc));
    int status = 0;
    // A signal can interrupt the wait. Without the retry, status would still be 0, which the check
    // below reads as a successful exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return make_error(args[0] + " failed");
    return {};
}

Status write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
    // A failed open also puts the stream in a failed state, so this one test covers both opening
    // and writing.
    return f ? Status{} : Status(make_error("cannot write " + path));
}

// Three steps that build on each other: a self-signed CA, a server key with its signing request,
// then the server certificate signed by that CA. The first failing step ends the sequence. With
// -nodes the keys are stored unencrypted, so openssl never stops to ask for a passphrase.
Status make_certificates(const std::string& dir, const std::vector<std::string>& names) {
    const std::string curve = "ec_paramgen_curve:prime256v1";
    if (auto s = run_quiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", curve,
                            "-nodes", "-keyout", dir + "/ca.key", "-out", dir + "/ca.pem",
                            "-days", "2", "-subj", "/CN=qv loopback test CA", "-addext",
                            "basicConstraints=critical,CA:TRUE", "-addext",
                            "keyUsage=critical,keyCertSign,cRLSign"});
        !s)
        return s;
    if (auto s = run_quiet({"openssl", "req", "-newkey", "ec", "-pkeyopt", curve, "-nodes",
                            "-keyout", dir + "/server.key", "-out", dir + "/server.csr", "-subj",
                            "/CN=qv loopback peer"});
        !s)
        return s;
    std::string san = "subjectAltName=DNS:localhost,IP:127.0.0.1";
    for (const auto& n : names) san += ",DNS:" + n;
    // The extensions go in through a file at signing time, because openssl x509 -req does not copy
    // them from the request by default.
    if (auto s = write_file(dir + "/ext.cnf", san +
                                                  "\nbasicConstraints=CA:FALSE\n"
                                                  "keyUsage=digitalSignature\n"
                                                  "extendedKeyUsage=serverAuth\n");
        !s)
        return s;
    return run_quiet({"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA",
                      dir + "/ca.pem", "-CAkey", dir + "/ca.key", "-CAcreateserial", "-out",
                      dir + "/server.pem", "-days", "2", "-extfile", dir + "/ext.cnf"});
}

}  // namespace

Result<std::unique_ptr<FakeHttpsPeer>> FakeHttpsPeer::start(const Json& script,
                                                            const std::vector<std::string>& names,
                                                            PeerLimits limits) {
    std::string templ = (std::filesystem::temp_directory_path() / "qv-https-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so templ holds the real path from here on.
    if (!mkdtemp(templ.data())) return make_error("cannot make a temporary folder");
    // Created before the steps that can fail, so that an early return runs the destructor, which
    // removes the folder and stops the child if one is running.
    std::unique_ptr<FakeHttpsPeer> peer(new FakeHttpsPeer());
    peer->dir_ = templ;
    peer->ca_file_ = templ + "/ca.pem";
    peer->record_file_ = templ + "/requests.jsonl";
    if (auto s = make_certificates(templ, names); !s) return std::move(s).take_error();
    if (auto s = write_file(templ + "/script.json", script.dump()); !s)
        return std::move(s).take_error();
    if (auto s = write_file(peer->record_file_, ""); !s) return std::move(s).take_error();

    int out[2];
    if (pipe(out) != 0) return make_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's stdout becomes the pipe's write end. Both original descriptors are closed after
    // the dup2, since closing out[1] first would leave nothing to duplicate.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, out[1]);
    std::vector<std::string> args = {QV_SYSTEM_PYTHON3,
                                     QV_FAKE_HTTPS_SCRIPT,
                                     "--cert",
                                     templ + "/server.pem",
                                     "--key",
                                     templ + "/server.key",
                                     "--script",
                                     templ + "/script.json",
                                     "--record",
                                     peer->record_file_,
                                     "--max-requests",
                                     std::to_string(limits.max_requests),
                                     "--max-seconds",
                                     std::to_string(limits.max_seconds)};
    auto argv = argv_of(args);
    int rc = posix_spawnp(&peer->pid_, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its copy of the write end. Otherwise a child that dies early would not
    // produce end of file, and read_port_line would sit out its whole timeout.
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        // The pid is unspecified after a failed spawn; -1 keeps the destructor from signalling an
        // unrelated process.
        peer->pid_ = -1;
        return make_error(std::string("cannot start " QV_SYSTEM_PYTHON3 ": ") + std::strerror(rc));
    }
    auto port = read_port_line(out[0]);
    close(out[0]);
    if (!port) return make_error("the loopback peer did not start");
    peer->port_ = *port;
    return peer;
}

// Waiting for the child after SIGTERM reaps it and ensures it no longer writes into the folder
// when that is removed.
FakeHttpsPeer::~FakeHttpsPeer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

std::string FakeHttpsPeer::connect_to(std::string_view host, int port) const {
    return std::string(host) + ":" + std::to_string(port) + ":127.0.0.1:" + std::to_string(port_);
}

std::vector<Json> FakeHttpsPeer::requests() const {
    std::vector<Json> out;
    std::ifstream f(record_file_);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty()) continue;
        // Parsing without exceptions lets a line the child has only half written be skipped; a
        // later call picks it up once it is complete.
        auto j = Json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
}

// Each header is a [name, value] pair. Repeated headers each add a value, in recorded order, and
// an absent one gives an empty list.
std::vector<std::string> recorded_header(const Json& request, std::string_view name) {
    std::vector<std::string> out;
    for (const auto& h : request.at("headers")) {
        if (iequals(h.at(0).get<std::string>(), name)) out.push_back(h.at(1).get<std::string>());
    }
    return out;
}

}  // namespace qv::fakes
