// A keychain in memory for unit tests: items in a map, every operation countable, and each kind
// of operation able to fail on demand with a given text.
#pragma once

#include <map>
#include <mutex>
#include <utility>

#include "platform/keychain/keychain.h"

namespace qv::keychain {

class MemoryKeychain : public KeychainStore, public std::enable_shared_from_this<MemoryKeychain> {
  public:
    enum class Op { Open, Read, Write, Remove };

    Result<std::unique_ptr<KeychainEntry>> open(std::string_view service,
                                                std::string_view account) override;

    // Makes every later operation of this kind fail with `text`; nullopt lets it work again.
    void fail(Op op, std::optional<std::string> text);

    // Direct access to the items, bypassing failures and counters.
    std::optional<std::string> peek(std::string_view service, std::string_view account) const;
    void put(std::string_view service, std::string_view account, std::string value);

    // How many operations of this kind were attempted (failed ones included).
    int count(Op op) const;

    // Called by the entries.
    Result<std::optional<std::string>> do_read(const std::string& service,
                                               const std::string& account);
    Status do_write(const std::string& service, const std::string& account, std::string_view value);
    Result<bool> do_remove(const std::string& service, const std::string& account);

  private:
    std::optional<std::string> failure_locked(Op op);

    mutable std::mutex mu_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    std::map<Op, std::string> failures_;
    std::map<Op, int> counts_;
};

}  // namespace qv::keychain
