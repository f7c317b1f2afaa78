// Custom URL schemes. A handler gets each request with the label of the window that sent it and
// answers through a responder, within the call or later from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::shell {

struct SchemeRequest {
    std::string uri;
    std::string method = "GET";
    // The label of the window whose web view sent the request; absent for a view that is not a
    // window's.
    std::optional<std::string> window_label;
    // The request's headers as the web view sent them.
    std::vector<std::pair<std::string, std::string>> headers;

    // The first value of header `name` (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const {
        for (const auto& [k, v] : headers) {
            if (k.size() != name.size()) continue;
            bool same = true;
            for (std::size_t i = 0; i < k.size() && same; ++i) {
                same = (k[i] | 0x20) == (name[i] | 0x20);
            }
            if (same) return v;
        }
        return std::nullopt;
    }
};

struct SchemeResponse {
    int status = 200;
    // Empty: the answer carries no Content-Type.
    std::string content_type = "application/octet-stream";
    // Extra headers; the content type is always sent as well.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    static SchemeResponse with_status(int status) {
        SchemeResponse r;
        r.status = status;
        r.content_type = "text/plain";
        return r;
    }
};

// Answers one request once. Safe to move to another thread; a responder dropped without an
// answer sends a 500 so that the page never waits forever.
class SchemeResponder {
  public:
    using Sink = std::function<void(SchemeResponse)>;
    SchemeResponder() = default;
    explicit SchemeResponder(Sink sink) : sink_(std::move(sink)) {}
    SchemeResponder(SchemeResponder&& o) noexcept : sink_(std::move(o.sink_)) { o.sink_ = nullptr; }
    SchemeResponder& operator=(SchemeResponder&& o) noexcept {
        if (this != &o) {
            finish_unanswered();
            sink_ = std::move(o.sink_);
            o.sink_ = nullptr;
        }
        return *this;
    }
    SchemeResponder(const SchemeResponder&) = delete;
    SchemeResponder& operator=(const SchemeResponder&) = delete;
    ~SchemeResponder() { finish_unanswered(); }

    void respond(SchemeResponse response) {
        if (!sink_) return;
        Sink sink = std::move(sink_);
        sink_ = nullptr;
        sink(std::move(response));
    }

  private:
    void finish_unanswered() {
        if (sink_) respond(SchemeResponse::with_status(500));
    }
    Sink sink_;
};

using SchemeHandler = std::function<void(const SchemeRequest&, SchemeResponder)>;

// The path of a scheme request's URI ("scheme://host/path?query#fragment" or "scheme:path"),
// without query and fragment; an empty path counts as "/".
inline std::string scheme_uri_path(std::string_view uri) {
    std::string_view rest = uri;
    if (auto s = rest.find("://"); s != std::string_view::npos) {
        rest.remove_prefix(s + 3);
        auto p = rest.find_first_of("/?#");
        rest = p == std::string_view::npos ? std::string_view{} : rest.substr(p);
    } else if (auto c = rest.find(':'); c != std::string_view::npos) {
        rest.remove_prefix(c + 1);
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest.empty() ? "/" : std::string(rest);
}

}  // namespace qv::shell
