/*
 * Keeps secrets in a map keyed by service and account, and lets a test count operations or make
 * them fail. An entry from open() holds only its two key strings and a shared pointer to the
 * store, so its calls land in do_read, do_write and do_remove, and two entries for the same key
 * see the same item. These three take the one mutex, then pass through failure_locked() before
 * they touch the map.
 */
#include "platform/keychain/memory_store.h"

#include <openssl/crypto.h>

namespace qv::keychain {
namespace {

// Growing to the full capacity first brings bytes left from an earlier, longer value into the
// cleansed range: a string of 3 characters with capacity 30 has all 30 bytes overwritten.
void wipe(std::string& s) {
    s.resize(s.capacity());
    OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

class MemoryEntry : public KeychainEntry {
  public:
    MemoryEntry(std::shared_ptr<MemoryKeychain> store, std::string service, std::string account)
        : store_(std::move(store)), service_(std::move(service)), account_(std::move(account)) {}

    Result<std::optional<std::string>> read() override {
        return store_->do_read(service_, account_);
    }
    Status write(std::string_view value) override {
        return store_->do_write(service_, account_, value);
    }
    Result<bool> remove() override { return store_->do_remove(service_, account_); }

  private:
    std::shared_ptr<MemoryKeychain> store_;
    std::string service_;
    std::string account_;
};

}  // namespace

// The caller must already hold mu_, which is not recursive, so this must not lock it again.
std::optional<std::string> MemoryKeychain::failure_locked(Op op) {
    ++counts_[op];
    auto it = failures_.find(op);
    if (it == failures_.end()) return std::nullopt;
    return it->second;
}

Result<std::unique_ptr<KeychainEntry>> MemoryKeychain::open(std::string_view service,
                                                            std::string_view account) {
    {
        std::lock_guard lock(mu_);
        if (auto f = failure_locked(Op::Open)) return make_error(*f);
    }
    // shared_from_this() needs the store to be owned by a shared_ptr already; on a plain object it
    // throws std::bad_weak_ptr.
    return std::unique_ptr<KeychainEntry>(std::make_unique<MemoryEntry>(
        shared_from_this(), std::string(service), std::string(account)));
}

void MemoryKeychain::fail(Op op, std::optional<std::string> text) {
    std::lock_guard lock(mu_);
    if (text)
        failures_[op] = std::move(*text);
    else
        failures_.erase(op);
}

std::optional<std::string> MemoryKeychain::peek(std::string_view service,
                                                std::string_view account) const {
    std::lock_guard lock(mu_);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

void MemoryKeychain::put(std::string_view service, std::string_view account, std::string value) {
    std::lock_guard lock(mu_);
    auto& slot = items_[{std::string(service), std::string(account)}];
    wipe(slot);
    slot = std::move(value);
}

int MemoryKeychain::count(Op op) const {
    std::lock_guard lock(mu_);
    auto it = counts_.find(op);
    return it == counts_.end() ? 0 : it->second;
}

Result<std::optional<std::string>> MemoryKeychain::do_read(const std::string& service,
                                                           const std::string& account) {
    std::lock_guard lock(mu_);
    if (auto f = failure_locked(Op::Read)) return make_error(*f);
    auto it = items_.find({service, account});
    if (it == items_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
}

Status MemoryKeychain::do_write(const std::string& service, const std::string& account,
                                std::string_view value) {
    std::lock_guard lock(mu_);
    if (auto f = failure_locked(Op::Write)) return make_error(*f);
    // operator[] makes an empty slot for a new key, so create and replace share this path. It
    // comes after the failure check so that a failed write leaves no empty item behind.
    auto& slot = items_[{service, account}];
    wipe(slot);
    slot.assign(value);
    return {};
}

Result<bool> MemoryKeychain::do_remove(const std::string& service, const std::string& account) {
    std::lock_guard lock(mu_);
    if (auto f = failure_locked(Op::Remove)) return make_error(*f);
    auto it = items_.find({service, account});
    if (it == items_.end()) return false;
    // erase() frees the buffer without clearing it, so the wipe has to come first.
    wipe(it->second);
    items_.erase(it);
    return true;
}

}  // namespace qv::keychain
