// What the shell's commands and handlers write to the diagnostics journal.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qv::diag {

class JournalPort {
  public:
    virtual ~JournalPort() = default;
    // A window record: the kind of `label`, the phase, and the alive count (destroyed only).
    // Never waits; dropped when the journal is not running.
    virtual void window_phase(std::string_view /*label*/, std::string_view /*phase*/,
                              std::optional<std::size_t> /*alive*/) {}
    // The exit record {"k":"exit","reason":...}, stamped and appended on the calling thread.
    virtual void write_exit_record(std::string_view /*reason*/) {}
};

}  // namespace qv::diag
