/*
 * Implements the small-file helpers on POSIX calls, so that each failing step can be reported with
 * its errno text. replace_file goes through write, fsync, close and rename in that order and gives
 * up at the first failure, before the target is touched. read_file treats every problem as no
 * content.
 */
#include "platform/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv::files {

namespace fs = std::filesystem;

namespace {

Error sys_error(std::string_view step, const fs::path& p, int err) {
    return make_error(std::string(step) + " " + p.string() + ": " + std::strerror(err));
}

// Returns 0 or an errno value. write() may take only part of the bytes, so the rest is offered
// again; a call interrupted by a signal is repeated.
int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

Status replace_file(const fs::path& target, const fs::path& temp, std::string_view bytes,
                    const RenameFn& rename) {
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return sys_error("create", temp, errno);
    int err = write_all(fd, bytes);
    // Flushed before the rename, or a crash could leave the new name on content that never reached
    // the disk.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // Closes the descriptor on every path but keeps the earlier error, which is the real cause.
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err != 0) {
        ::unlink(temp.c_str());
        return sys_error("write", temp, err);
    }
    err = rename ? rename(temp, target) : (::rename(temp.c_str(), target.c_str()) == 0 ? 0 : errno);
    if (err != 0) {
        ::unlink(temp.c_str());
        return sys_error("rename", target, err);
    }
    // The rename itself reaches the disk with the folder's entry.
    if (int dir = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::optional<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<unsigned long long>(st.st_size) > max_bytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        // The file may grow after fstat, so the limit is checked again for each chunk: with a
        // limit of 10, 8 bytes held and 5 more read, 13 > 10 gives nothing.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
            ::close(fd);
            return std::nullopt;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Status create_dirs(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    // A folder that already exists sets no error, so repeated calls succeed.
    if (ec) return make_error("create " + dir.string() + ": " + ec.message());
    return {};
}

}  // namespace qv::files
