// The file-system service: every path is bounded by the service's scope (the application's
// local-data folder) before anything touches the disk.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/shell/services/acl.h"
#include "platform/shell/services/internal.h"

namespace qv::shell::services {
namespace fs = std::filesystem;

namespace {

// The bound is inclusive: exactly 67108864 bytes still pass and one more fails.
constexpr std::uintmax_t kMaxReadBytes = 64u * 1024u * 1024u;

// Takes the error number as an argument, so callers can save errno before a cleanup call changes
// it.
std::string sys_error(const std::string& what, const fs::path& p, int err) {
    return "failed to " + what + " " + p.string() + ": " + std::strerror(err);
}

// The path a call names, joined to its base folder when it gives one, and checked against the
// scope. Only the local-data folder can be a base: the scope admits nothing else anyway.
Result<fs::path> scoped_path(const ServiceCall& call, const Environment& env, acl::LastLink last) {
    auto path = detail::string_arg(call.args, "path");
    if (!path) return std::move(path).take_error();
    std::string named = *path;
    const Json& options = call.args.value("options", Json::object());
    if (options.is_object() && options.contains("baseDir") && !options["baseDir"].is_null()) {
        const Json& base = options["baseDir"];
        // Both names lead to the same local-data folder; any other base is refused before a path
        // is built.
        bool local = base.is_string() && (base == "AppLocalData" || base == "AppData");
        if (!local) return make_error(acl::forbidden_path_error(named));
        // Joining an absolute path replaces the base, so "/etc/x" stays "/etc/x" here, and
        // check_path then judges it like any other.
        named = (env.app_local_data / named).string();
    }
    // Without a service scope nothing is admitted, so a missing configuration closes the service
    // instead of opening it.
    if (!call.service_scope) return make_error(acl::forbidden_path_error(named));
    return acl::check_path(*call.service_scope, named, env.app_local_data, last);
}

// A missing option and one that is not a boolean both give the fallback, so the text "true" does
// not switch anything on.
bool option(const ServiceCall& call, const char* key, bool fallback) {
    const Json& o = call.args.value("options", Json::object());
    return o.is_object() && o.contains(key) && o[key].is_boolean() ? o[key].get<bool>() : fallback;
}

// Into a buffer sized from the file's length up front, so a large file is never copied while
// it grows.
template <class Buffer = std::string>
Result<Buffer> read_whole(const fs::path& p) {
    // The scope check answered the real path; a link appearing there since is refused.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return make_error(sys_error("read", p, errno));
    Buffer out;
    struct stat st {};
    // The reported length only sizes the buffer. It may be 0 or out of date, so the loop below
    // reads to the real end and applies the limit itself.
    if (::fstat(fd, &st) == 0 && st.st_size > 0 &&
        static_cast<std::uintmax_t>(st.st_size) <= kMaxReadBytes)
        out.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return make_error(sys_error("read", p, e));
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
        // Checked after each piece, so the buffer passes the limit by at most one read of 64 KiB.
        if (out.size() > kMaxReadBytes) {
            ::close(fd);
            return make_error("failed to read " + p.string() + ": larger than 64 MiB");
        }
    }
    ::close(fd);
    return out;
}

// Accepts a string, taken as its own bytes, or a list of whole numbers from 0 to 255: [104, 105]
// becomes "hi". One value out of range refuses the whole list, before any file is touched.
Result<std::string> bytes_arg(const Json& args) {
    if (!args.contains("data")) return make_error("invalid args `data`: expected bytes");
    const Json& d = args["data"];
    if (d.is_string()) return d.get<std::string>();
    if (!d.is_array()) return make_error("invalid args `data`: expected bytes");
    std::string out;
    out.reserve(d.size());
    for (const Json& b : d) {
        if (!b.is_number_integer() || b.get<long long>() < 0 || b.get<long long>() > 255)
            return make_error("invalid args `data`: expected bytes");
        out.push_back(static_cast<char>(b.get<unsigned>()));
    }
    return out;
}

Status append_file(const fs::path& p, std::string_view bytes, bool create) {
    // O_APPEND puts each write at the current end of the file. Without `create` a missing file
    // makes the open fail.
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    int fd = ::open(p.c_str(), flags, 0644);
    if (fd < 0) return make_error(sys_error("write", p, errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from `done`; one
        // interrupted by a signal is simply repeated.
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            return make_error(sys_error("write", p, e));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) return make_error(sys_error("write", p, errno));
    return {};
}

// A file a page opened for writing; closed when the page closes it or its window goes.
struct OpenFile {
    // -1 marks a file that was never opened, for which the destructor has nothing to close.
    int fd = -1;
    ~OpenFile() {
        if (fd >= 0) ::close(fd);
    }
};

// The split text of one file and the position of the line to hand out next; `mu` guards the
// position when calls for the same reader overlap.
struct Lines {
    std::mutex mu;
    std::vector<std::string> lines;
    std::size_t next = 0;
};

}  // namespace

Status write_file_atomically(const fs::path& path, std::string_view bytes) {
    // A crash mid-write must never leave a half-written file: write a sibling, flush it to the
    // disk, then rename it over the old one, keeping the old file's mode.
    mode_t mode = 0644;
    struct stat st {};
    // Only the permission bits are taken over, and a target that does not exist yet gets 0644.
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    // Each write has a sibling of its own (process id and a per-process count), so writers of one
    // target, in one process or several, never write into each other's temporary file.
    static std::atomic<std::uint64_t> next_tmp{0};
    fs::path tmp = path;
    // The name is built from the target's own path, because rename replaces a file in one step
    // only within one file system.
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(next_tmp.fetch_add(1));
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return make_error(sys_error("write", path, errno));
    // The error number is passed by value, because close and unlink may overwrite errno. Errors
    // name the target, not the temporary file.
    auto fail = [&](int e) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return Status(make_error(sys_error("write", path, e)));
    };
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        done += static_cast<std::size_t>(n);
    }
    // The process's umask narrows the mode given to open, so it is set again here: an old 0664
    // under umask 022 would otherwise come back as 0644. Both steps precede the rename, so the
    // target's name never shows unflushed content.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return make_error(sys_error("write", path, errno));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return make_error(sys_error("write", path, e));
    }
    // Flushing the folder makes the rename itself last through a crash. The new content is already
    // in place by then, so a failure here is not reported.
    int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

namespace detail {

// Commands that name a path are registered through `on`, which checks the path first. Those that
// name a resource number are entered in the map directly, since their file was checked when the
// number was given out. The stored handlers share ownership of `env`.
void register_fs(ServiceMap& map, std::shared_ptr<Environment> env) {
    // Runs `work` with the checked path on the blocking pool and settles the call with it.
    // Every command acts on what a link names, except removing, which removes the link itself.
    auto on = [&map, env](const char* command,
                          std::function<CommandResult(ServiceCall&, const fs::path&)> work) {
        const auto last =
            std::string_view(command) == "remove" ? acl::LastLink::keep : acl::LastLink::follow;
        map[std::string("plugin:fs|") + command] = [env, work, last](ServiceCall& call) {
            // The check runs within the call itself, so a refused path never reaches the pool.
            auto p = scoped_path(call, *env, last);
            if (!p) return call.reply.reject(p.error());
            // The task runs after this handler has returned, so it must own the call; `call` is
            // moved from and must not be used below.
            auto shared = std::make_shared<ServiceCall>(std::move(call));
            env->pool->post(
                [shared, work, path = *p] { shared->reply.settle(work(*shared, path)); });
        };
    };
    // An error while looking, such as a folder that may not be searched, is answered as false and
    // not as a failure.
    on("exists", [](ServiceCall&, const fs::path& p) -> CommandResult {
        std::error_code ec;
        return Json(fs::exists(p, ec));
    });
    on("mkdir", [](ServiceCall& call, const fs::path& p) -> CommandResult {
        std::error_code ec;
        // With "recursive", missing parents are made and a folder that already exists counts as
        // success. Without it, create_directory answers false and sets no error for an existing
        // folder, so that case is turned into an error here.
        if (option(call, "recursive", false))
            fs::create_directories(p, ec);
        else if (!fs::create_directory(p, ec) && !ec)
            ec = std::make_error_code(std::errc::file_exists);
        if (ec) return make_error("failed to create directory " + p.string() + ": " + ec.message());
        return Json(nullptr);
    });
    on("read_dir", [](ServiceCall&, const fs::path& p) -> CommandResult {
        std::error_code ec;
        Json out = Json::array();
        // increment with an error code is used because ++ would throw. An error ends the loop, and
        // the names gathered so far are given up for the error below.
        for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code e2;
            // Each entry has its own error code, so one that vanishes meanwhile reads as false
            // instead of ending the listing. The first two tests follow links and the last does
            // not, so a link to a folder is both a directory and a symlink.
            out.push_back({{"name", it->path().filename().string()},
                           {"isDirectory", it->is_directory(e2)},
                           {"isFile", it->is_regular_file(e2)},
                           {"isSymlink", it->is_symlink(e2)}});
        }
        if (ec) return make_error("failed to read directory " + p.string() + ": " + ec.message());
        return out;
    });
    on("read_file", [](ServiceCall&, const fs::path& p) -> CommandResult {
        auto bytes = read_whole<std::vector<std::uint8_t>>(p);
        if (!bytes) return std::move(bytes).take_error();
        // One byte string, which the bridge carries compactly: a list of numbers would cost
        // dozens of times the file's size.
        return Json::binary(std::move(*bytes));
    });
    on("read_text_file", [](ServiceCall&, const fs::path& p) -> CommandResult {
        auto bytes = read_whole(p);
        if (!bytes) return std::move(bytes).take_error();
        return Json(http::text_from_body(*bytes));
    });
    // Reads and splits the whole file at once and answers a resource number; later calls take the
    // lines from memory, so changes to the file no longer show.
    on("read_text_file_lines", [env](ServiceCall& call, const fs::path& p) -> CommandResult {
        auto bytes = read_whole(p);
        if (!bytes) return std::move(bytes).take_error();
        auto lines = std::make_shared<Lines>();
        std::string text = http::text_from_body(*bytes);
        std::size_t pos = 0;
        // "a\r\nb" gives "a" and "b". A closing line break adds no empty line, because the loop
        // ends when `pos` reaches the end, but an empty line in the middle is kept.
        while (pos < text.size()) {
            auto nl = text.find('\n', pos);
            std::string line =
                text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines->lines.push_back(std::move(line));
            if (nl == std::string::npos) break;
            pos = nl + 1;
        }
        // The reader is filed under the caller's window label, and the next-line command must look
        // it up with the same one.
        return Json(env->resources->add(call.caller ? call.caller->label : "", lines));
    });
    // Needs no disk and so answers within the call instead of going through the pool.
    map["plugin:fs|read_text_file_lines_next"] = [env](ServiceCall& call) {
        if (!call.args.contains("rid") || !call.args["rid"].is_number_unsigned())
            return call.reply.reject("invalid args `rid`: expected a resource number");
        auto lines = env->resources->get<Lines>(call.caller ? call.caller->label : "",
                                                call.args["rid"].get<std::uint64_t>());
        if (!lines) return call.reply.reject("the line reader is closed");
        std::lock_guard lock(lines->mu);
        // A null line marks the end, and every further call gets it again; an empty line comes as
        // an empty text.
        if (lines->next >= lines->lines.size()) return call.reply.resolve(Json{{"line", nullptr}});
        call.reply.resolve(Json{{"line", lines->lines[lines->next++]}});
    };
    on("remove", [](ServiceCall& call, const fs::path& p) -> CommandResult {
        std::error_code ec;
        // remove_all counts a missing path as success and deletes links without following them.
        // The plain form reports a missing path as an error and fails on a folder that is not
        // empty.
        if (option(call, "recursive", false))
            fs::remove_all(p, ec);
        else if (!fs::remove(p, ec) && !ec)
            ec = std::make_error_code(std::errc::no_such_file_or_directory);
        if (ec) return make_error("failed to remove " + p.string() + ": " + ec.message());
        return Json(nullptr);
    });
    // Serves both write commands. The bytes are checked before anything touches the disk, and
    // unlike in "open" the file is created unless the call says otherwise.
    auto write = [](ServiceCall& call, const fs::path& p) -> CommandResult {
        auto bytes = bytes_arg(call.args);
        if (!bytes) return std::move(bytes).take_error();
        bool create = option(call, "create", true);
        std::error_code ec;
        // Needed for the replacing write, which makes its target whether or not it existed;
        // append_file applies `create` in its own open.
        if (!create && !fs::exists(p, ec)) return make_error(sys_error("write", p, ENOENT));
        // Appending works on the file in place, so a failure partway can leave part of the bytes
        // there, while the other way leaves the old file whole until the rename.
        Status s = option(call, "append", false) ? append_file(p, *bytes, create)
                                                 : write_file_atomically(p, *bytes);
        if (!s) return std::move(s).take_error();
        return Json(nullptr);
    };
    on("write_file", write);
    on("write_text_file", write);
    on("open", [env](ServiceCall& call, const fs::path& p) -> CommandResult {
        bool append = option(call, "append", false);
        // Asking to append implies writing, so "append" alone is enough.
        bool writing = option(call, "write", false) || append;
        if (!writing)
            return make_error("files are opened here for writing only; read them with read_file");
        // "createNew" adds O_EXCL and fails if the file exists. With neither "truncate" nor
        // "append", writing starts at the first byte and overwrites what is there.
        int flags =
            O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (append ? O_APPEND : 0) |
            (option(call, "truncate", false) ? O_TRUNC : 0) |
            (option(call, "create", false) || option(call, "createNew", false) ? O_CREAT : 0) |
            (option(call, "createNew", false) ? O_EXCL : 0);
        // The owner exists before the descriptor does, so the file is closed even if filing it as
        // a resource throws.
        auto file = std::make_shared<OpenFile>();
        file->fd = ::open(p.c_str(), flags, 0644);
        if (file->fd < 0) return make_error(sys_error("open", p, errno));
        return Json(env->resources->add(call.caller ? call.caller->label : "", file));
    });
    map["plugin:fs|write"] = [env](ServiceCall& call) {
        if (!call.args.contains("rid") || !call.args["rid"].is_number_unsigned())
            return call.reply.reject("invalid args `rid`: expected a resource number");
        auto file = env->resources->get<OpenFile>(call.caller ? call.caller->label : "",
                                                  call.args["rid"].get<std::uint64_t>());
        if (!file) return call.reply.reject("the file is closed");
        auto bytes = bytes_arg(call.args);
        // Must reject before the call is moved into the task below, which takes the reply with it.
        if (!bytes) return call.reply.reject(bytes.error());
        auto shared = std::make_shared<ServiceCall>(std::move(call));
        // The task holds its own reference to the file, so the descriptor stays open until the
        // write ends, even if the resource is dropped meanwhile.
        env->pool->post([shared, file, data = std::move(*bytes)] {
            std::size_t done = 0;
            while (done < data.size()) {
                ssize_t n = ::write(file->fd, data.data() + done, data.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0)
                    return shared->reply.reject(std::string("failed to write: ") +
                                                std::strerror(errno));
                done += static_cast<std::size_t>(n);
            }
            // Answers the number of bytes written, which here is the full length of the data.
            shared->reply.resolve(done);
        });
    };
}

}  // namespace detail
}  // namespace qv::shell::services
