// The shell's own services that need no toolkit: application, path and OS information, the
// process, opening external links, the file system, HTTP requests and updates. The GTK shell
// registers them beside its window services; every call reaches them only after its grant
// check (acl.h), with the grant's scopes in the call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/result.h"
#include "platform/http/http_client.h"
#include "platform/shell/app.h"
#include "platform/shell/updater_settings.h"

namespace qv::shell::services {

// Handlers keyed by full name ("plugin:os|os_type").
using ServiceMap = std::map<std::string, ServiceHandler>;

// A few threads for the calls that block on the network or the disk, so the main loop never
// waits on them. Jobs still queued when the pool goes are dropped (their replies reject).
class BlockingPool {
  public:
    explicit BlockingPool(unsigned threads = 4);
    ~BlockingPool();
    void post(std::function<void()> job);

  private:
    // Shared with the threads, which may outlive the pool when its last holder is one of its
    // own jobs.
    struct State {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<std::function<void()>> jobs;
        bool stop = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::vector<std::thread> threads_;
};

// Objects that a page holds by number between calls (a pending request, a response body, an
// update). A number is usable only by the window that received it.
class Resources {
  public:
    std::uint64_t add(std::string owner, std::shared_ptr<void> object);
    template <class T>
    std::shared_ptr<T> get(std::string_view owner, std::uint64_t rid) const {
        return std::static_pointer_cast<T>(find(owner, rid));
    }
    bool close(std::string_view owner, std::uint64_t rid);
    // Drops everything a window held, when it goes.
    void close_all(std::string_view owner);

  private:
    std::shared_ptr<void> find(std::string_view owner, std::uint64_t rid) const;
    mutable std::mutex mu_;
    std::uint64_t next_ = 1;
    std::map<std::uint64_t, std::pair<std::string, std::shared_ptr<void>>> items_;
};

struct Environment {
    WindowHost* host = nullptr;
    std::string app_name, version, identifier;
    std::filesystem::path app_local_data, app_cache, home;
    std::shared_ptr<http::HttpClient> http;
    std::shared_ptr<BlockingPool> pool;
    std::shared_ptr<Resources> resources;
    shell::UpdaterSettings updater;
    // Toolkit hooks: end the event loop with a code; hand an address to the desktop.
    std::function<void(int)> exit;
    std::function<Status(const std::string&)> open_uri;
};

// Registers app, path, os, process, shell, fs, http, updater and resources services.
void register_services(ServiceMap& map, std::shared_ptr<Environment> env);

// The texts the services answer with.
std::string not_supported_error(std::string_view full_name);

// Starts the program file again with `args` and returns once it runs (the caller then exits).
Status spawn_program(const std::filesystem::path& program, const std::vector<std::string>& args);

// Names used by the pieces below (exposed for their tests).
Status check_external_address(std::string_view address);
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The key that names this platform in the release feed's "platforms" object: the operating
// system and the processor, "linux-x86_64" on a 64-bit PC.
std::string platform_key();

}  // namespace qv::shell::services
