// Test fixture side of the loopback HTTPS peer (fake_https.py): makes a throw-away CA and a
// server certificate with openssl, starts the peer with a script, and reads back what it got.
#pragma once

#include "platform/base/result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace qv::fakes {

// One scripted answer of the peer: a status, a body and response headers in order.
inline Json route(int status, std::string body,
                  const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    Json list = Json::array();
    for (const auto& [name, value] : headers) list.push_back(Json::array({name, value}));
    return Json{{"status", status}, {"body", std::move(body)}, {"headers", list}};
}

struct PeerLimits {
    int max_requests = 32;
    double max_seconds = 30.0;
};

class FakeHttpsPeer {
public:
    // `script` is the peer's route table (see fake_https.py); `dns_names` go into the server
    // certificate next to 127.0.0.1 and "localhost".
    static Result<std::unique_ptr<FakeHttpsPeer>> start(const Json& script,
                                                        const std::vector<std::string>& dns_names,
                                                        PeerLimits limits = {});
    ~FakeHttpsPeer();
    FakeHttpsPeer(const FakeHttpsPeer&) = delete;
    FakeHttpsPeer& operator=(const FakeHttpsPeer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& ca_file() const { return ca_file_; }
    // A curl CONNECT_TO entry that sends `host`:`port` to this peer.
    std::string connect_to(std::string_view host, int port = 443) const;
    // Every request received so far, oldest first.
    std::vector<Json> requests() const;

private:
    FakeHttpsPeer() = default;
    std::string dir_;
    std::string ca_file_;
    std::string record_file_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// The headers of one recorded request whose name matches `name` (ASCII case ignored).
std::vector<std::string> recorded_header(const Json& request, std::string_view name);

}  // namespace qv::fakes
