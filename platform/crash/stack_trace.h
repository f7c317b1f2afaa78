// Where the program is: the code addresses of a thread's stack, what they are (module and offset,
// function, source place where the build has them), the code modules loaded in the process, and
// the stack at the moment an exception was thrown.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace qv::crash {

struct CodeModule {
    std::string path;         // absolute; the program's own file for the program itself
    std::uintptr_t base = 0;  // where its first loaded segment starts
    std::uintptr_t size = 0;  // up to the end of its last loaded segment
    std::string build_id;     // the GNU build id in lower-case hex, empty when it has none
};

// Every code module mapped into this process (the program first).
std::vector<CodeModule> loaded_modules();

// The return addresses of the calling thread's stack, innermost first, without the `skip`
// innermost frames (this function itself is never included).
std::vector<std::uintptr_t> capture_stack(std::size_t skip = 0, std::size_t max = 64);

struct Frame {
    std::uintptr_t address = 0;
    std::string module;  // empty when no module holds the address
    std::uintptr_t module_base = 0;
    std::optional<std::string> function;
    // Relative to the project's root for the program's own sources; absent without debug
    // information.
    std::optional<std::string> file;
    int line = 0;
};

// What each address is, in the given order.
std::vector<Frame> describe_frames(const std::vector<std::uintptr_t>& addresses);

// The stack recorded when `e` was thrown on this thread (innermost first, starting at the throw
// expression), or empty when it was thrown elsewhere or before anything was recorded.
std::vector<std::uintptr_t> thrown_at_stack(const std::exception_ptr& e);

// The first frame with a source place of the program's own (a relative file), as "file:line".
std::optional<std::string> first_own_source_place(const std::vector<Frame>& frames);

}  // namespace qv::crash
