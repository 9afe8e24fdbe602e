#include "platform/files.hpp"

#include "platform/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace vantrix::platform {
namespace {

// Closes a descriptor when the scope ends.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::expected<std::string, FileError> read_file(const std::filesystem::path& path) {
    auto fail = [] {
        const int code = errno;
        return std::unexpected(FileError{code, os_error_text(code)});
    };
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return fail();
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view data,
                                                   mode_t new_file_mode) {
    std::filesystem::path target = path;
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        auto resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec) target = resolved;
    }
    mode_t mode = new_file_mode;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;

    std::string tmpl = target.string() + ".tmp-XXXXXX";
    Fd tmp{::mkostemp(tmpl.data(), O_CLOEXEC)};
    if (tmp.fd < 0) return std::unexpected(last_os_error_text());
    auto fail = [&](int code) -> std::expected<void, std::string> {
        ::unlink(tmpl.c_str());
        return std::unexpected(os_error_text(code));
    };
    if (::fchmod(tmp.fd, mode) != 0) return fail(errno);
    if (!write_all(tmp.fd, data)) return fail(errno);
    if (::fsync(tmp.fd) != 0) return fail(errno);
    if (::rename(tmpl.c_str(), target.c_str()) != 0) return fail(errno);
    // Make the rename itself durable; a folder that cannot be synced is no failure.
    Fd dir{
        ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) (void)::fsync(dir.fd);
    return {};
}

}  // namespace vantrix::platform
