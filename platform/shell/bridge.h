// The command bridge: a page calls a command by name with a JSON object and gets one answer.
//
// The shell knows the calling window from the bridge itself (each window has its own message
// channel and a random token that only its top frame holds), never from what the page says.
#pragma once

#include "platform/base/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qv::shell {

// The window whose page made the call.
struct Caller {
    std::string label;
};

// Settles one call exactly once, from any thread; the page's promise resolves with the value or
// rejects with the error text. A Reply dropped without an answer rejects the call, so a page
// never waits forever on a command that forgot to answer.
class Reply {
public:
    using Sink = std::function<void(CommandResult)>;

    Reply() = default;
    explicit Reply(Sink sink);
    Reply(Reply&&) noexcept;
    Reply& operator=(Reply&&) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void resolve(Json value);
    void reject(std::string text);
    void settle(CommandResult result);
    bool settled() const { return !sink_; }

private:
    Sink sink_;
};

// Raw bytes a page sent in place of an arguments object.
using BytePayload = std::vector<std::uint8_t>;

struct Invocation {
    std::string command;
    // A JSON object of arguments keyed by name, or a byte payload.
    std::variant<Json, BytePayload> payload = Json::object();
    // Absent when the calling web view is not a window's.
    std::optional<Caller> caller;
    Reply reply;
};

// The program's dispatcher. Returns true when the name is one of its commands (the call then
// belongs to it and it settles `call.reply`), false when the name is unknown: the shell then
// rejects the call with its not-found error naming the command.
using CommandHandler = std::function<bool(Invocation& call)>;

// The shell's own rejection texts.
std::string unknown_command_error(std::string_view command);
std::string not_a_window_error(std::string_view command);

}  // namespace qv::shell
