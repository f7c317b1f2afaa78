/*
 * Implements the common parts of the shell's services: the worker pool, the owner-keyed resource
 * table, and the handlers for app, OS, path, process and shell calls. `register_services` fills
 * the map once, and each later call runs the handler stored under its name, which checks its
 * arguments and then rejects or resolves the reply. Handlers that need shared data hold the
 * Environment by shared_ptr, which keeps it alive as long as they exist. The pool and the resource
 * table each guard their state with a mutex, and both let go of dropped objects only after
 * unlocking.
 */
#include "platform/shell/services/services.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/shell/services/internal.h"

// Handed to posix_spawn so that a started program inherits this process's environment.
extern char** environ;

namespace qv::shell::services {
namespace fs = std::filesystem;

// Each worker captures its own shared_ptr to the state and not `this`, so a worker detached by the
// destructor can still lock the mutex and see `stop` after the pool is gone.
BlockingPool::BlockingPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) {
        threads_.emplace_back([state = state_] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock lock(state->mu);
                    state->cv.wait(lock, [&] { return state->stop || !state->jobs.empty(); });
                    // Stop wins over waiting work: jobs still queued at shutdown are not run.
                    if (state->stop) return;
                    job = std::move(state->jobs.front());
                    state->jobs.pop_front();
                }
                // Runs with the mutex released, so a job may post further jobs and other workers
                // can take theirs.
                job();
            }
        });
    }
}

// Jobs already running are waited for, except one on the destroying thread itself; queued ones are
// discarded. They are swapped into `dropped` so that whatever they captured is destroyed after the
// lock is released.
BlockingPool::~BlockingPool() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(state_->mu);
        state_->stop = true;
        dropped.swap(state_->jobs);
    }
    state_->cv.notify_all();
    // The last holder of the pool may be one of its own jobs; that thread cannot join itself.
    for (auto& t : threads_) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

void BlockingPool::post(std::function<void()> job) {
    {
        std::lock_guard lock(state_->mu);
        state_->jobs.push_back(std::move(job));
    }
    state_->cv.notify_one();
}

// Numbers come from a counter that only goes up, so a closed number is not handed out again and a
// stale one finds nothing.
std::uint64_t Resources::add(std::string owner, std::shared_ptr<void> object) {
    std::lock_guard lock(mu_);
    std::uint64_t rid = next_++;
    items_.emplace(rid, std::pair{std::move(owner), std::move(object)});
    return rid;
}

// A number belonging to another owner looks the same as one that does not exist. The returned
// shared_ptr keeps the object usable even if it is closed meanwhile.
std::shared_ptr<void> Resources::find(std::string_view owner, std::uint64_t rid) const {
    std::lock_guard lock(mu_);
    auto it = items_.find(rid);
    if (it == items_.end() || it->second.first != owner) return nullptr;
    return it->second.second;
}

// Removes only the table's reference; a job still holding the object keeps it alive. False means
// the number is unknown or has another owner.
bool Resources::close(std::string_view owner, std::uint64_t rid) {
    std::shared_ptr<void> dropped;  // released outside the lock
    std::lock_guard lock(mu_);
    auto it = items_.find(rid);
    if (it == items_.end() || it->second.first != owner) return false;
    dropped = std::move(it->second.second);
    items_.erase(it);
    return true;
}

void Resources::close_all(std::string_view owner) {
    // Declared before the lock so that it is destroyed after it: an object's destructor may then
    // call back into this table without deadlocking.
    std::vector<std::shared_ptr<void>> dropped;
    std::lock_guard lock(mu_);
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->second.first == owner) {
            dropped.push_back(std::move(it->second.second));
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
}

std::string not_supported_error(std::string_view full_name) {
    return "`" + std::string(full_name) + "` is not supported on this platform";
}

std::string platform_key() {
    // The release feed names each build by operating system and processor; this program
    // reads the entry "linux-<machine>", e.g. "linux-x86_64" or "linux-aarch64".
    struct utsname u {};
    std::string machine = uname(&u) == 0 ? u.machine : "x86_64";
    return "linux-" + machine;
}

Status check_external_address(std::string_view address) {
    std::string lower;
    for (char c : address.substr(0, 8))
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    bool scheme_ok = lower.starts_with("http://") || lower.starts_with("https://") ||
                     lower.starts_with("mailto:") || lower.starts_with("tel:");
    // The whole address is scanned, not just its start: one space, line break or other ASCII
    // control character refuses it. Bytes from 0x80 up pass.
    bool clean = std::none_of(address.begin(), address.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f || c == ' ';
    });
    if (!scheme_ok || !clean)
        return make_error("only http, https, mailto and tel addresses can be opened: " +
                          std::string(address));
    return {};
}

// Starts the program directly, with no shell in between, so arguments need no quoting. It does not
// wait: success means the process was started, not that it went on to work.
Status spawn_program(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv_s;
    argv_s.push_back(program.string());
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once `argv_s` is complete, because growing the vector could move the
    // strings and leave them dangling. The list must end with a null pointer.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
    // posix_spawn returns the error number itself, so the message uses `rc` and not errno.
    if (rc != 0) return make_error("cannot start " + program.string() + ": " + std::strerror(rc));
    return {};
}

namespace detail {
// A missing key, a value of another type and arguments that are no object all give the same
// message, which names the key.
Result<std::string> string_arg(const Json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string())
        return make_error(std::string("invalid args `") + key + "`: expected a string");
    return args[key].get<std::string>();
}
}  // namespace detail

namespace {

using detail::string_arg;

// `ok` tells a malformed argument from an empty list: an empty array is valid, and both return an
// empty array.
Json paths_of(const Json& args, bool& ok) {
    ok = args.contains("paths") && args["paths"].is_array() &&
         std::all_of(args["paths"].begin(), args["paths"].end(),
                     [](const Json& p) { return p.is_string(); });
    return ok ? args["paths"] : Json::array();
}

// The first variable that is set and not empty decides, in the usual POSIX order of precedence.
// "de_DE.UTF-8" is cut at the dot and becomes "de-DE"; "C.UTF-8" becomes "C", which names no
// language and gives nullopt.
std::optional<std::string> locale_tag() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v) continue;
        std::string s(v);
        if (auto dot = s.find_first_of(".@"); dot != std::string::npos) s.resize(dot);
        if (s == "C" || s == "POSIX") return std::nullopt;
        std::replace(s.begin(), s.end(), '_', '-');
        return s;
    }
    return std::nullopt;
}

void register_info(ServiceMap& map, const std::shared_ptr<Environment>& env) {
    // The value is copied into the handler at registration, so these answers stay fixed for the
    // life of the map. `map` is captured by reference, which is fine because the helper is used
    // only inside this function.
    auto constant = [&map](const std::string& name, Json value) {
        map[name] = [value](ServiceCall& call) { call.reply.resolve(value); };
    };
    constant("plugin:app|name", env->app_name);
    constant("plugin:app|version", env->version);
    constant("plugin:app|identifier", env->identifier);
    constant("plugin:app|shell_version", "1.0.0");
    constant("plugin:app|bundle_type", nullptr);
    constant("plugin:app|supports_multiple_windows", true);

    struct utsname u {};
    bool have_uname = uname(&u) == 0;
    constant("plugin:os|os_type", "linux");
    constant("plugin:os|platform", "linux");
    constant("plugin:os|family", "unix");
    constant("plugin:os|arch", have_uname ? Json(u.machine) : Json("x86_64"));
    constant("plugin:os|version", have_uname ? Json(u.release) : Json("unknown"));
    constant("plugin:os|exe_extension", "");
    // Read from the environment on each call, unlike the fixed values above; null tells the page
    // that no language is set.
    map["plugin:os|locale"] = [](ServiceCall& call) {
        auto tag = locale_tag();
        call.reply.resolve(tag ? Json(*tag) : Json(nullptr));
    };

    map["plugin:path|resolve_directory"] = [env](ServiceCall& call) {
        auto dir = string_arg(call.args, "directory");
        if (!dir) return call.reply.reject(dir.error());
        fs::path base;
        if (*dir == "AppLocalData" || *dir == "AppData")
            base = env->app_local_data;
        else if (*dir == "AppCache")
            base = env->app_cache;
        else if (*dir == "Home")
            base = env->home;
        else if (*dir == "Download" && !env->home.empty())
            base = env->home / "Downloads";
        else if (*dir == "Temp")
            base = fs::temp_directory_path();
        else
            return call.reply.reject("unknown path: " + *dir);
        // A known name whose directory is not configured is refused too, so the page does not get
        // an empty or relative base.
        if (base.empty()) return call.reply.reject("unknown path: " + *dir);
        // Joining is purely textual: "a/../b" under "/x" gives "/x/b", and an absolute `path`
        // replaces the base.
        if (call.args.contains("path") && call.args["path"].is_string())
            base = (base / call.args["path"].get<std::string>()).lexically_normal();
        call.reply.resolve(base.string());
    };
    map["plugin:path|join"] = [](ServiceCall& call) {
        bool ok = false;
        Json paths = paths_of(call.args, ok);
        if (!ok) return call.reply.reject("invalid args `paths`: expected a list of strings");
        fs::path p;
        // An absolute part discards what came before it: ["a", "/b"] gives "/b".
        for (const auto& s : paths) p /= s.get<std::string>();
        call.reply.resolve(p.lexically_normal().string());
    };
    map["plugin:path|resolve"] = [](ServiceCall& call) {
        bool ok = false;
        Json paths = paths_of(call.args, ok);
        if (!ok) return call.reply.reject("invalid args `paths`: expected a list of strings");
        std::error_code ec;
        // Starts from the working directory: in "/w", ["a", "../b"] gives "/w/b". Symbolic links
        // are not followed.
        fs::path p = fs::current_path(ec);
        for (const auto& s : paths) p /= s.get<std::string>();
        call.reply.resolve(p.lexically_normal().string());
    };
    // Wraps a path function in the shared check of the `path` argument; `fn` also receives all
    // arguments, for those that take more.
    auto on_path = [&map](const char* name, std::function<Json(const fs::path&, const Json&)> fn) {
        map[std::string("plugin:path|") + name] = [fn](ServiceCall& call) {
            auto p = string_arg(call.args, "path");
            if (!p) return call.reply.reject(p.error());
            call.reply.resolve(fn(fs::path(*p), call.args));
        };
    };
    on_path("normalize",
            [](const fs::path& p, const Json&) { return Json(p.lexically_normal().string()); });
    on_path("dirname",
            [](const fs::path& p, const Json&) { return Json(p.parent_path().string()); });
    on_path("extname", [](const fs::path& p, const Json&) {
        std::string e = p.extension().string();
        // The leading dot is dropped: "a.tar.gz" gives "gz", and ".bashrc" gives an empty string
        // because it counts as a name without an extension.
        return Json(e.empty() ? e : e.substr(1));
    });
    on_path("basename", [](const fs::path& p, const Json& args) {
        std::string b = p.filename().string();
        if (args.contains("ext") && args["ext"].is_string()) {
            std::string ext = args["ext"].get<std::string>();
            // The suffix is cut only when something remains: "a.txt" without ".txt" gives "a",
            // while a file named ".txt" keeps its name.
            if (!ext.empty() && b.size() > ext.size() && b.ends_with(ext))
                b.resize(b.size() - ext.size());
        }
        return Json(b);
    });
    on_path("is_absolute", [](const fs::path& p, const Json&) { return Json(p.is_absolute()); });

    map["plugin:resources|close"] = [env](ServiceCall& call) {
        if (!call.args.contains("rid") || !call.args["rid"].is_number_unsigned())
            return call.reply.reject("invalid args `rid`: expected a resource number");
        std::string owner = call.caller ? call.caller->label : std::string();
        // The result is ignored, so closing a number that is already gone still resolves.
        env->resources->close(owner, call.args["rid"].get<std::uint64_t>());
        call.reply.resolve(nullptr);
    };
}

void register_process_and_shell(ServiceMap& map, const std::shared_ptr<Environment>& env) {
    map["plugin:process|exit"] = [env](ServiceCall& call) {
        int code = 0;
        if (call.args.contains("code")) {
            if (!call.args["code"].is_number_integer())
                return call.reply.reject("invalid args `code`: expected an integer");
            code = call.args["code"].get<int>();
        }
        // The reply goes out before the exit callback, which may end the process and leave no
        // later chance to answer.
        call.reply.resolve(nullptr);
        if (env->exit) env->exit(code);
    };
    map["plugin:process|restart"] = [env](ServiceCall& call) {
        // The new instance is started before this one exits, so a failed start leaves the current
        // one running with an error for the page.
        auto started = spawn_program(env->updater.install_path, env->updater.restart_args);
        if (!started) return call.reply.reject(started.error());
        call.reply.resolve(nullptr);
        if (env->exit) env->exit(0);
    };
    map["plugin:shell|open"] = [env](ServiceCall& call) {
        auto address = string_arg(call.args, "path");
        if (!address) return call.reply.reject(address.error());
        // The check runs before the desktop handler sees the address, so other schemes such as
        // "file:" are not passed on.
        if (auto ok = check_external_address(*address); !ok) return call.reply.reject(ok.error());
        auto opened = env->open_uri ? env->open_uri(*address)
                                    : Status(make_error("no desktop to open it with"));
        if (!opened) return call.reply.reject(opened.error());
        call.reply.resolve(nullptr);
    };
}

}  // namespace

// The Environment members that handlers use without a null test, such as `resources`, `pool` and
// `http`, have to be set before a call arrives; `exit` and `open_uri` may stay empty.
void register_services(ServiceMap& map, std::shared_ptr<Environment> env) {
    register_info(map, env);
    register_process_and_shell(map, env);
    detail::register_fs(map, env);
    detail::register_http(map, env);
    detail::register_updater(map, env);
}

}  // namespace qv::shell::services
