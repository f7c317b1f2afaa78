/*
 * Collects code addresses from the running stack, turns them into module, function, file and line,
 * and lists the loaded ELF modules with their address ranges and build ids. It also puts its own
 * __cxa_throw in front of the C++ runtime's: each call saves the thrower's stack in a per-thread
 * record before passing the throw on. thrown_at_stack later matches an exception_ptr against that
 * record, and the addresses it returns can go through describe_frames like those from
 * capture_stack.
 */
#include "platform/crash/stack_trace.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <unistd.h>
#include <unwind.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#if QV_HAVE_LIBBACKTRACE
#include <backtrace.h>
#endif

namespace qv::crash {
namespace {

constexpr std::size_t kThrowFrames = 32;

// The last throw on this thread: the thrown object and the stack at the throw.
struct LastThrow {
    // Serves only as an identity to compare with; it is never dereferenced, and the record does
    // not own the exception.
    void* object = nullptr;
    std::uintptr_t frames[kThrowFrames] = {};
    std::size_t count = 0;
};
// Being per thread it needs no lock, but a stack can be found only on the thread that threw, and
// only until that thread's next throw overwrites it.
thread_local LastThrow t_last_throw;

struct Walk {
    std::uintptr_t* out;
    std::size_t max, skip, count;
};

// Called by the unwinder once per frame, innermost first; any result other than _URC_NO_REASON
// ends the walk. Skipped frames do not count towards max: with skip 2 and max 32, frames 3 to 34
// are stored.
_Unwind_Reason_Code walk_step(_Unwind_Context* ctx, void* arg) {
    auto* w = static_cast<Walk*>(arg);
    std::uintptr_t pc = _Unwind_GetIP(ctx);
    if (pc == 0) return _URC_END_OF_STACK;
    if (w->skip > 0) {
        --w->skip;
        return _URC_NO_REASON;
    }
    if (w->count >= w->max) return _URC_END_OF_STACK;
    w->out[w->count++] = pc;
    return _URC_NO_REASON;
}

// `skip` counts from this function's own frame.
[[gnu::noinline]] std::size_t walk(std::uintptr_t* out, std::size_t max, std::size_t skip) {
    Walk w{out, max, skip, 0};
    _Unwind_Backtrace(walk_step, &w);
    return w.count;
}

std::string program_path() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminating zero, so the string is built from the returned length; a
    // failure gives an empty path.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string demangled(const char* name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // Names that are not mangled C++ names, such as "main", fail to demangle and are kept as they
    // are.
    std::string out = (status == 0 && d) ? d : name;
    std::free(d);
    return out;
}

#if QV_HAVE_LIBBACKTRACE
backtrace_state* symbol_state() {
    // Created once and kept for the life of the process, since libbacktrace has no call to free a
    // state; the 1 allows use from several threads.
    static backtrace_state* state = backtrace_create_state(
        nullptr, 1, [](void*, const char*, int) {}, nullptr);
    return state;
}
#endif

}  // namespace

std::vector<CodeModule> loaded_modules() {
    std::vector<CodeModule> out;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* arg) -> int {
            auto* list = static_cast<std::vector<CodeModule>*>(arg);
            CodeModule m;
            m.path = (info->dlpi_name && *info->dlpi_name) ? info->dlpi_name : "";
            if (m.path.empty()) {
                // The loader reports the main program first and without a name, so only a nameless
                // entry met while the list is empty is taken for it. Returning 0 goes on to the
                // next module.
                if (!list->empty()) return 0;  // the vDSO and other nameless mappings
                m.path = program_path();
            }
            std::uintptr_t lo = UINTPTR_MAX, hi = 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type == PT_LOAD) {
                    // The range spans all loadable segments, gaps included: at load address
                    // 0x10000, segments at 0x0 (size 0x1000) and 0x3000 (size 0x500) give base
                    // 0x10000 and size 0x3500.
                    lo = std::min<std::uintptr_t>(lo, info->dlpi_addr + ph.p_vaddr);
                    hi = std::max<std::uintptr_t>(hi, info->dlpi_addr + ph.p_vaddr + ph.p_memsz);
                } else if (ph.p_type == PT_NOTE && m.build_id.empty()) {
                    auto* p = reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
                    auto* end = p + ph.p_memsz;
                    while (p + sizeof(ElfW(Nhdr)) <= end) {
                        auto* n = reinterpret_cast<const ElfW(Nhdr)*>(p);
                        const unsigned char* name = p + sizeof(ElfW(Nhdr));
                        // Name and description are each padded to 4 bytes while the header holds
                        // their unpadded sizes: a 5-byte name takes 8 bytes, a 4-byte one takes 4.
                        const unsigned char* desc = name + ((n->n_namesz + 3) & ~3u);
                        if (desc + n->n_descsz > end) break;
                        // The name size of 4 includes the terminating zero of "GNU".
                        if (n->n_type == NT_GNU_BUILD_ID && n->n_namesz == 4 &&
                            std::memcmp(name, "GNU", 4) == 0) {
                            static const char* digits = "0123456789abcdef";
                            for (unsigned k = 0; k < n->n_descsz; ++k) {
                                m.build_id.push_back(digits[desc[k] >> 4]);
                                m.build_id.push_back(digits[desc[k] & 15]);
                            }
                            break;
                        }
                        p = desc + ((n->n_descsz + 3) & ~3u);
                    }
                }
            }
            if (lo == UINTPTR_MAX) return 0;
            m.base = lo;
            m.size = hi - lo;
            list->push_back(std::move(m));
            return 0;
        },
        &out);
    return out;
}

[[gnu::noinline]] std::vector<std::uintptr_t> capture_stack(std::size_t skip, std::size_t max) {
    std::vector<std::uintptr_t> out(max);
    // The extra 2 drops the frames of walk and of this function, so skip 0 begins at the caller.
    // Both are noinline because an inlined one would have no frame and a real caller would be
    // dropped instead.
    out.resize(walk(out.data(), max, skip + 2));
    return out;
}

std::vector<Frame> describe_frames(const std::vector<std::uintptr_t>& addresses) {
    std::vector<Frame> out;
    out.reserve(addresses.size());
    std::string self = program_path();
    for (std::uintptr_t pc : addresses) {
        Frame f;
        f.address = pc;
        // A return address points after its call: look up the call itself.
        std::uintptr_t at = pc > 0 ? pc - 1 : pc;
        Dl_info info{};
        // When no module holds the address, the frame is still returned, with its address alone,
        // so the result keeps one entry per input address in the same order.
        if (::dladdr(reinterpret_cast<void*>(at), &info) != 0) {
            f.module = info.dli_fname ? info.dli_fname : "";
            f.module_base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
            if (info.dli_sname) f.function = demangled(info.dli_sname);
        }
        // The program itself is named the way it was started, or not at all.
        if (f.module_base != 0 && (f.module.empty() || f.module.front() != '/')) f.module = self;
#if QV_HAVE_LIBBACKTRACE
        if (auto* state = symbol_state()) {
            backtrace_pcinfo(
                state, at,
                [](void* arg, std::uintptr_t, const char* file, int line, const char* fn) -> int {
                    auto* fr = static_cast<Frame*>(arg);
                    // Debug information takes precedence over the name dladdr found.
                    if (fn) fr->function = demangled(fn);
                    if (file) {
                        std::string_view f(file);
                        // "./src/a.cpp" becomes "src/a.cpp"; the path stays relative, which
                        // first_own_source_place depends on.
                        if (f.starts_with("./")) f.remove_prefix(2);
                        fr->file = std::string(f);
                        fr->line = line;
                    }
                    return 1;  // the innermost inlined place is enough
                },
                [](void*, const char*, int) {}, &f);
            // dladdr sees only dynamic symbols; the full symbol table can still name a static
            // function.
            if (!f.function) {
                backtrace_syminfo(
                    state, at,
                    [](void* arg, std::uintptr_t, const char* sym, std::uintptr_t, std::uintptr_t) {
                        if (sym) static_cast<Frame*>(arg)->function = demangled(sym);
                    },
                    [](void*, const char*, int) {}, &f);
            }
        }
#endif
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<std::uintptr_t> thrown_at_stack(const std::exception_ptr& e) {
    static_assert(sizeof(std::exception_ptr) == sizeof(void*));
    void* object = nullptr;
    // Relies on exception_ptr being a single pointer to the thrown object, as in libstdc++; the
    // assertion above checks only the size. Copying the bytes leaves the reference count alone.
    std::memcpy(&object, &e, sizeof object);  // the thrown object the pointer holds
    const LastThrow& t = t_last_throw;
    if (!object || object != t.object) return {};
    return std::vector<std::uintptr_t>(t.frames, t.frames + t.count);
}

std::optional<std::string> first_own_source_place(const std::vector<Frame>& frames) {
    for (const Frame& f : frames) {
        if (f.file && !f.file->empty() && f.file->front() != '/' && f.line > 0)
            return *f.file + ":" + std::to_string(f.line);
    }
    return std::nullopt;
}

}  // namespace qv::crash

// Every throw passes here first: the stack of the throw is kept beside the thrown object, so a
// fatal error can say where an exception that nobody caught came from.
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
    using Throw = void (*)(void*, void*, void (*)(void*));
    // RTLD_NEXT finds the next definition after this one, the runtime's own; a plain lookup could
    // return this function and recurse without end.
    static Throw real = reinterpret_cast<Throw>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    auto& t = qv::crash::t_last_throw;
    t.object = object;
    // Skipping 2 drops walk and this function, so the first stored address lies in the code that
    // threw.
    t.count = qv::crash::walk(t.frames, qv::crash::kThrowFrames, 2);
    real(object, type, destroy);
    __builtin_unreachable();
}
