// Helpers that the file-writing tests and benchmarks share: a scratch folder, running a tool such
// as ffprobe, and a file size limit that makes the kernel refuse writes as a full disk does.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace korvel::test_support {

// A fresh folder under `base` (by default $TMPDIR, or /tmp), removed with everything in it at the
// end, even where a test took away its own write permission.
class ScratchDir {
  public:
    explicit ScratchDir(const std::string& base = "") {
        std::string root = base;
        if (root.empty()) {
            const char* tmp = getenv("TMPDIR");
            root = tmp != nullptr && *tmp != 0 ? tmp : "/tmp";
        }
        std::string pattern = root + "/korvel-test-XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    bool Ok() const { return !path_.empty(); }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    const std::string& Path() const { return path_; }
    // Names of everything in the folder, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(path_, ec)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

  private:
    std::string path_;
};

struct CommandResult {
    int exit_code = -1;
    std::string output;  // what the command wrote to standard output
};

// Runs a shell command; its standard error goes to the test's own unless the command redirects it.
inline CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) result.output.append(buf, n);
    const int status = pclose(pipe);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Lowers this process's file size limit for one scope: the kernel then cuts writes short at the
// limit and refuses further ones, as on a full disk (root included, whom permission bits do not
// stop), while writes in front of it still succeed.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(int64_t bytes) {
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
        rlimit limit = saved_;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        ok_ = limit.rlim_cur <= saved_.rlim_max && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        if (ok_) setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Ok() const { return ok_; }

  private:
    rlimit saved_{};
    sighandler_t old_handler_ = SIG_DFL;
    bool ok_ = false;
};

}  // namespace korvel::test_support
