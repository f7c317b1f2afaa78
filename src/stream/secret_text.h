// A text that holds a credential: its bytes are overwritten before its memory is released,
// and every copy is its own owner that does the same.
#pragma once

#include <openssl/crypto.h>

#include <string>
#include <string_view>

namespace qv::stream {

class SecretText {
  public:
    SecretText() = default;
    explicit SecretText(std::string_view v) { assign(v); }
    SecretText(const SecretText& o) { assign(o.s_); }
    SecretText& operator=(const SecretText& o) {
        if (this != &o) assign(o.s_);
        return *this;
    }
    SecretText(SecretText&& o) noexcept : s_(std::move(o.s_)) { o.s_.clear(); }
    SecretText& operator=(SecretText&& o) noexcept {
        if (this != &o) {
            wipe();
            s_ = std::move(o.s_);
            o.s_.clear();
        }
        return *this;
    }
    ~SecretText() { wipe(); }

    std::string_view view() const { return s_; }
    const std::string& str() const { return s_; }
    bool empty() const { return s_.empty(); }
    bool operator==(const SecretText& o) const { return s_ == o.s_; }

    void wipe() {
        if (!s_.empty()) OPENSSL_cleanse(s_.data(), s_.size());
        s_.clear();
    }

  private:
    void assign(std::string_view v) {
        wipe();
        // Room for exactly the text, so it never moves (and leaves a copy behind) while held.
        std::string fresh;
        fresh.reserve(v.size());
        fresh.assign(v);
        s_.swap(fresh);
        if (!fresh.empty()) OPENSSL_cleanse(fresh.data(), fresh.size());
    }
    std::string s_;
};

// Overwrites an ordinary string that held a secret, then empties it.
inline void wipe_string(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

}  // namespace qv::stream
