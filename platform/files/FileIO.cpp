#include "platform/files/FileIO.h"

#include "platform/base/Exception.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <system_error>
#include <unistd.h>

namespace pw {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr int kTempNameAttempts = 100;

[[noreturn]] void Fail(std::string_view what, const std::string& path, int error) {
    throw Exception(std::string(what) + " \"" + path +
                    "\": " + std::generic_category().message(error));
}

[[noreturn]] void FailEmptyName(std::string_view what) {
    throw Exception(std::string(what) + " \"\": the file name is empty");
}

// Closes the descriptor on every way out.
class TFileHandle {
public:
    explicit TFileHandle(int fd) : FFd(fd) {}
    TFileHandle(const TFileHandle&) = delete;
    TFileHandle& operator=(const TFileHandle&) = delete;
    ~TFileHandle() {
        if (FFd >= 0)
            ::close(FFd);
    }
    int Get() const { return FFd; }
    // Closes now and reports close's own error (0 when none).
    int Close() {
        const int fd = FFd;
        FFd = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int FFd;
};

// A new, empty file next to path that nobody else uses.
int CreateTempFile(const std::string& path, std::string& tempName) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        tempName = path + ".tmp" + std::to_string(::getpid()) + "-" +
                   std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

// The links a write follows before it gives up, as the system does for an open.
constexpr int kMaxLinks = 40;

// The folder part of path, "" when it has none.
std::string FolderPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file a write to path replaces: path, or when it is a symbolic link the file the link
// (and the links it leads to) names, so that the link stays and its target gets the bytes.
// A link to a missing file names the file to create. Raises on a loop of links.
std::string WriteTarget(const std::string& path) {
    std::string target = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat info {};
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return target;
        std::string link(256, '\0');
        for (;;) {
            const ssize_t length = ::readlink(target.c_str(), link.data(), link.size());
            if (length < 0)
                Fail("Cannot create file", path, errno);
            if (static_cast<std::size_t>(length) < link.size()) {
                link.resize(static_cast<std::size_t>(length));
                break;
            }
            link.resize(link.size() * 2);
        }
        target = link.starts_with('/') ? link : FolderPart(target) + link;
    }
    Fail("Cannot create file", path, ELOOP);
}

// Makes the rename itself durable; a failure here loses nothing, so it is not reported.
void SyncFolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

std::string ReadWholeFile(const std::string& path) {
    if (path.empty())
        FailEmptyName("Cannot open file");
    TFileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.Get() < 0)
        Fail("Cannot open file", path, errno);
    std::string content;
    struct stat info {};
    if (::fstat(file.Get(), &info) == 0 && S_ISREG(info.st_mode))
        content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[kReadChunk];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            Fail("Cannot read file", path, errno);
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    return content;
}

void WriteFileAtomic(const std::string& path, std::string_view bytes) {
    if (path.empty())
        FailEmptyName("Cannot create file");
    // Written next to the file it replaces, in that file's own folder: a rename does not
    // cross file systems.
    const std::string target = WriteTarget(path);
    std::string tempName;
    TFileHandle file(CreateTempFile(target, tempName));
    if (file.Get() < 0)
        Fail("Cannot create file", path, errno);

    // The replacement keeps the permissions of the file it replaces.
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(file.Get(), old.st_mode & 07777);

    int error = WriteAll(file.Get(), bytes);
    std::string_view step = "Cannot write file";
    if (error == 0 && ::fsync(file.Get()) != 0) {
        error = errno;
        step = "Cannot flush file";
    }
    if (const int closeError = file.Close(); error == 0 && closeError != 0) {
        error = closeError;
        step = "Cannot write file";
    }
    if (error == 0 && ::rename(tempName.c_str(), target.c_str()) != 0) {
        error = errno;
        step = "Cannot replace file";
    }
    if (error != 0) {
        ::unlink(tempName.c_str());
        Fail(step, path, error);
    }
    SyncFolderOf(target);
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

int WriteAll(int fd, std::string_view bytes) {
    return WriteAll(fd, bytes, {});
}

int WriteAll(int fd, std::string_view first, std::string_view second) {
    while (!first.empty() || !second.empty()) {
        iovec pieces[2];
        int count = 0;
        for (std::string_view piece : {first, second}) {
            if (!piece.empty())
                pieces[count++] = {const_cast<char*>(piece.data()), piece.size()};
        }
        const ssize_t written = ::writev(fd, pieces, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        auto taken = static_cast<std::size_t>(written);
        const std::size_t fromFirst = std::min(taken, first.size());
        first.remove_prefix(fromFirst);
        second.remove_prefix(taken - fromFirst);
    }
    return 0;
}

} // namespace pw
