// The operating system's secret store, reached through one small interface so that the program's
// own code never includes libsecret and every command can be tested against a store in memory.
//
// An entry names one item by service and account. It is opened anew for every read, write or
// delete; opening fails when the store itself cannot be reached (no Secret Service running, no
// session bus), which callers report differently from a failure of the operation itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace qv::keychain {

class KeychainEntry {
  public:
    virtual ~KeychainEntry() = default;

    // The stored text, or nothing when no such item exists. The caller owns the copy and wipes
    // it when done, since it usually holds key material.
    virtual Result<std::optional<std::string>> read() = 0;

    // Creates the item or replaces its value.
    virtual Status write(std::string_view value) = 0;

    // Deletes the item: true when one was deleted, false when there was none.
    virtual Result<bool> remove() = 0;
};

class KeychainStore {
  public:
    virtual ~KeychainStore() = default;

    virtual Result<std::unique_ptr<KeychainEntry>> open(std::string_view service,
                                                        std::string_view account) = 0;
};

// The desktop's Secret Service (gnome-keyring and the like) over libsecret: items live in the
// default persistent collection with the attributes "service" and "account". With no Secret
// Service reachable every open or operation fails with the library's text; nothing ever falls
// back to a plain file.
std::shared_ptr<KeychainStore> make_secret_service_store();

// Whether a Secret Service answers on the session bus now (used by tests to skip cleanly).
bool secret_service_available();

}  // namespace qv::keychain
