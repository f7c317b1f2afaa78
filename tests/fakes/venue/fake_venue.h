// Test side of the fake venue (fake_venue.mjs): certificates made once per test process with
// openssl, a Node process per fake started with a script, and what it recorded read back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace qv::fakes {

class FakeVenue {
  public:
    // `script`: see fake_venue.mjs ("tls", "profile", "cert", "hosts", "connections", ...).
    static Result<std::unique_ptr<FakeVenue>> start(const Json& script);
    ~FakeVenue();
    FakeVenue(const FakeVenue&) = delete;
    FakeVenue& operator=(const FakeVenue&) = delete;

    std::uint16_t port() const { return port_; }
    // "ws://127.0.0.1:PORT" + path, or wss://localhost:PORT + path when the script asks for TLS.
    std::string url(const std::string& path = "/ws/market") const;
    // The CA that signed the fake's certificates (PEM text).
    static std::string ca_pem();

    std::vector<Json> records() const;
    // Records whose "ev" equals `ev`.
    std::vector<Json> records(const std::string& ev) const;
    // Waits (real time, bounded) until `pred` holds over the records; false on timeout.
    bool wait_for(const std::function<bool(const std::vector<Json>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;
    // Waits until at least `n` records of kind `ev` exist.
    bool wait_count(const std::string& ev, std::size_t n,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) const;

  private:
    FakeVenue() = default;
    std::string dir_, record_file_;
    bool tls_ = false;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
};

}  // namespace qv::fakes
