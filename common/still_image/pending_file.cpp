#include "still_image/pending_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

// Leaves room for ".partXXXXXX" within a file name of at most 255 bytes, so a final name that
// is valid on its own never fails for its temporary name's sake.
constexpr size_t kMaxTemporaryStem = 240;
constexpr int kNameAttempts = 64;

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

}  // namespace

PendingFile::PendingFile(std::string finalPath) : finalPath_(std::move(finalPath)) {
    if (finalPath_.empty()) return;
    const size_t slash = finalPath_.rfind('/');
    const size_t stemStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string stem = finalPath_.substr(stemStart, kMaxTemporaryStem);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string candidate = finalPath_.substr(0, stemStart) + stem + ".part";
        AppendRandomSuffix(candidate);
        // Not mkstemp: its 0600 would stay on the final file, and restoring the umask's mode
        // means reading the process-wide umask, which is not thread-safe.
        const int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            tempPath_ = std::move(candidate);
            return;
        }
        if (errno != EEXIST) return;
    }
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) {
        close(fd_);
        unlink(tempPath_.c_str());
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
    bool ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tempPath_.c_str(), finalPath_.c_str()) == 0;
    if (!ok) unlink(tempPath_.c_str());
    return ok;
}
