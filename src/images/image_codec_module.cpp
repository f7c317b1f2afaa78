// The program's side of the codec module: found beside the program file (or, for the tests, where
// the build put it), loaded once on the first picture, and called through its one entry.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <mutex>

#include "src/images/images.h"

namespace qv::images {

namespace {

using ProcessFn = int (*)(const char*, std::size_t, std::uint32_t, char**, std::size_t*);
using FreeFn = void (*)(char*);

struct CodecModule {
    ProcessFn process = nullptr;
    FreeFn free = nullptr;
};

std::string beside_program(const char* name) {
    char self[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return {};
    std::string path(self, static_cast<std::size_t>(n));
    path.resize(path.rfind('/') + 1);
    return path + name;
}

// Only absolute paths are opened, so no library search path or working folder decides which
// code runs.
const CodecModule* codec_module() {
    static CodecModule module;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string tried[] = {beside_program(QV_IMAGE_CODEC_NAME),
#ifdef QV_IMAGE_CODEC_BUILD_PATH
                               QV_IMAGE_CODEC_BUILD_PATH,
#endif
        };
        std::string errors;
        for (const std::string& path : tried) {
            if (path.empty() || path.front() != '/') continue;
            void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!handle) {
                const char* e = ::dlerror();
                errors += std::string(errors.empty() ? "" : "; ") + (e ? e : path);
                continue;
            }
            module.process = reinterpret_cast<ProcessFn>(::dlsym(handle, "qv_image_process_v1"));
            module.free = reinterpret_cast<FreeFn>(::dlsym(handle, "qv_image_free_v1"));
            if (module.process && module.free) return;
            module = {};
            errors += std::string(errors.empty() ? "" : "; ") + path + ": not an image codec";
            ::dlclose(handle);
        }
        std::fprintf(stderr, "[WARN] image codec unavailable: %s\n", errors.c_str());
    });
    return module.process ? &module : nullptr;
}

}  // namespace

std::optional<std::string> image_process_task(std::string_view body, std::uint32_t bucket) {
    const CodecModule* codec = codec_module();
    if (!codec) return std::nullopt;
    char* out = nullptr;
    std::size_t len = 0;
    if (!codec->process(body.data(), body.size(), bucket, &out, &len)) return std::nullopt;
    std::string encoded(out, len);
    codec->free(out);
    return encoded;
}

}  // namespace qv::images
