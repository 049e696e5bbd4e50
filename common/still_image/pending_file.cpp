#include "still_image/pending_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

namespace korvel {

namespace {

// Leaves room for ".partXXXXXX" within a file name of at most 255 bytes, so a final name that
// is valid on its own never fails for its temporary name's sake.
constexpr size_t kMaxTemporaryStem = 240;
constexpr int kNameAttempts = 64;
// As many links as the kernel follows in one path before it gives up (ELOOP).
constexpr int kMaxLinks = 40;

void AppendRandomSuffix(std::string& name) {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Without randomness the pid and a counter still keep names of concurrent writers apart;
        // O_EXCL below catches the rest.
        static std::atomic<unsigned> counter{0};
        const unsigned mix = static_cast<unsigned>(getpid()) * 2654435761u + counter++;
        for (size_t i = 0; i < sizeof random; ++i) {
            random[i] = static_cast<unsigned char>(mix >> (i * 5));
        }
    }
    for (unsigned char r : random) name += kLetters[r % (sizeof kLetters - 1)];
}

// The file a chain of symbolic links ends at (which may not exist yet), so that the temporary
// file is made beside it and the rename replaces it, not the link. Empty for a loop.
std::string FollowLinks(std::string path) {
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = readlink(path.c_str(), target.data(), target.size());
        if (n < 0 || static_cast<size_t>(n) >= target.size()) return path;  // let open() decide
        target.resize(static_cast<size_t>(n));
        if (target.empty() || target[0] != '/') {
            // Relative to the link's own folder.
            const size_t slash = path.rfind('/');
            target.insert(0,
                          slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
        }
        path = std::move(target);
    }
    errno = ELOOP;
    return {};
}

}  // namespace

OutputKind ClassifyOutput(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return errno == ELOOP ? OutputKind::kOther : OutputKind::kFile;
    if (S_ISREG(st.st_mode)) return OutputKind::kFile;
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) return OutputKind::kStream;
    return OutputKind::kOther;
}

const char* OutputKindText(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return errno == ELOOP ? "a loop of links" : "missing";
    if (S_ISREG(st.st_mode)) return "a file";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISFIFO(st.st_mode)) return "a FIFO";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return "no file";
}

PendingFile::PendingFile(std::string finalPath, Accept accept) : final_path_(std::move(finalPath)) {
    if (final_path_.empty()) return;
    struct stat st {};
    const bool exists = stat(final_path_.c_str(), &st) == 0;
    if (!exists && errno == ELOOP) return;
    if (exists && !S_ISREG(st.st_mode)) {
        if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : ENOTSUP;
            return;
        }
        if (accept == Accept::kFileOnly) {
            errno = ESPIPE;
            return;
        }
        // A device or FIFO is written as a shell's redirection would: opened as it is (no
        // O_TRUNC, no O_CREAT), and only kept if it is still one once open. A FIFO without a
        // reader yet is waited for in short sleeps, not in a blocking open(), so that a signal
        // the program catches (Ctrl-C) ends the wait instead of restarting it.
        constexpr int kFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK;
        int fd = open(final_path_.c_str(), kFlags);
        while (fd < 0 && errno == ENXIO) {
            timespec pause{0, 50 * 1000 * 1000};
            if (nanosleep(&pause, nullptr) != 0) return;  // EINTR
            fd = open(final_path_.c_str(), kFlags);
        }
        if (fd < 0) return;
        const int flags = fcntl(fd, F_GETFL);
        if (fstat(fd, &st) != 0 || (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) || flags < 0 ||
            fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            close(fd);
            errno = ENOTSUP;
            return;
        }
        fd_ = fd;
        through_ = true;
        temp_path_ = final_path_;
        return;
    }
    final_path_ = FollowLinks(std::move(final_path_));
    if (final_path_.empty()) return;
    const size_t slash = final_path_.rfind('/');
    const size_t stemStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string stem = final_path_.substr(stemStart, kMaxTemporaryStem);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string candidate = final_path_.substr(0, stemStart) + stem + ".part";
        AppendRandomSuffix(candidate);
        // Not mkstemp: its 0600 would stay on the final file, and restoring the umask's mode
        // means reading the process-wide umask, which is not thread-safe.
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temp_path_ = std::move(candidate);
            return;
        }
        if (errno != EEXIST) return;
    }
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) {
        close(fd_);
        if (!through_) unlink(temp_path_.c_str());
    }
}

bool PendingFile::WriteAll(std::span<const uint8_t> bytes) {
    if (fd_ < 0) return false;
    while (!bytes.empty()) {
        const ssize_t n = write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
}

bool PendingFile::Commit() {
    if (fd_ < 0) return false;
    const int fd = std::exchange(fd_, -1);
    if (through_) return close(fd) == 0;
    bool ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp_path_.c_str(), final_path_.c_str()) == 0;
    if (!ok) unlink(temp_path_.c_str());
    return ok;
}

}  // namespace korvel
