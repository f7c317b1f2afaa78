// Helpers for the stream's tests: run a task on the process runtime and wait for it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "platform/async/async.h"

namespace qv::stream::testing {

template <class T>
T run_task(async::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto out = std::make_shared<std::optional<T>>();
    auto h = async::Runtime::instance().spawn(
        [](async::Task<T> t, std::shared_ptr<std::optional<T>> o) -> async::Task<void> {
            o->emplace(co_await std::move(t));
        }(std::move(task), out));
    if (!h.wait_blocking(timeout) || !*out) throw std::runtime_error("task did not finish");
    return std::move(**out);
}

inline void run_task(async::Task<void> task,
                     std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto h = async::Runtime::instance().spawn(std::move(task));
    if (!h.wait_blocking(timeout)) throw std::runtime_error("task did not finish");
}

// Waits (real time, bounded) for a condition that other threads make true.
template <class F>
bool eventually(F pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace qv::stream::testing
