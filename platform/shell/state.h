// Shared states installed into the shell at start-up and looked up by type by the commands and
// handlers that need them. Each state guards itself; the registry only finds it.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace qv::shell {

class StateRegistry {
public:
    // Installs `state` unless one of its type is already there; the first one stays.
    template <class T>
    bool put(std::shared_ptr<T> state) {
        std::lock_guard lock(mu_);
        return states_.emplace(std::type_index(typeid(T)), std::move(state)).second;
    }

    // The installed state of type T, or null when none was installed.
    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mu_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace qv::shell
