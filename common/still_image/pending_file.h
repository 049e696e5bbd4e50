// A file written under a temporary name beside its final one and renamed into place only when
// it is complete and on the disk. The still writers, the korvel tool's raw frames and the movie
// recording write every file a user keeps through it.
//
// What the final name names decides how: a new name or a regular file is written aside and
// replaced whole; a symbolic link is followed, and its target replaced the same way (the link
// stays); a character device or a FIFO (a pipe, /dev/null, a terminal) is written straight to,
// as a shell's redirection would, never replaced by a file; anything else (a folder, a block
// device, a socket) is refused.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvel {

// What a name to be written names now, its symbolic links followed.
enum class OutputKind {
    kFile,    // nothing yet, or a regular file: written aside, then renamed over it
    kStream,  // a character device or a FIFO: written straight to
    kOther,   // a folder, a block device, a socket, or a link loop: refused
};
OutputKind ClassifyOutput(const std::string& path);
// "a folder", "a block device", "a socket", ... for messages about a refused name.
const char* OutputKindText(const std::string& path);

class PendingFile {
  public:
    enum class Accept {
        kFileOrStream,  // pictures and raw frames: a device or FIFO is written through
        kFileOnly,      // files patched after they are written (a movie's headers)
    };
    // Creates "<name>.partXXXXXX" in the folder of the final file (the target of a symbolic
    // link), with the permissions a plain new file gets (0666 less the umask), or opens the
    // device or FIFO. Ok() says whether that worked; if not, errno says why (EISDIR for a
    // folder, ESPIPE for a device or FIFO that kFileOnly refuses, ENOTSUP for the rest).
    explicit PendingFile(std::string finalPath, Accept accept = Accept::kFileOrStream);
    // Removes the temporary file unless Commit succeeded; a device or FIFO is only closed.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool Ok() const { return fd_ >= 0; }
    // Written straight to a device or FIFO: no temporary file, nothing to rename.
    bool WritesThrough() const { return through_; }
    // The open file, for writers that do their own writes (libtiff). -1 if none.
    int Descriptor() const { return fd_; }
    // The temporary file; for a device or FIFO, the name as given.
    const std::string& TemporaryPath() const { return temp_path_; }

    // Writes all of `bytes` at the current position; false on any error (a full disk included).
    bool WriteAll(std::span<const uint8_t> bytes);
    // Flushes the data to the disk, closes the file and renames it over the final name. False
    // (and the temporary file is gone) if any of these fails: some file systems report a lost
    // write only at fsync or close. A device or FIFO is closed.
    bool Commit();

  private:
    std::string final_path_;
    std::string temp_path_;
    int fd_ = -1;
    bool through_ = false;
};

}  // namespace korvel
