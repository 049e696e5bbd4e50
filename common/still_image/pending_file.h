// A file written under a temporary name beside its final one and renamed into place only when
// it is complete and on the disk. Internal to the still writers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

class PendingFile {
  public:
    // Creates "<name>.partXXXXXX" in the folder of `finalPath`, with the permissions a plain
    // new file gets (0666 less the umask). Ok() says whether that worked.
    explicit PendingFile(std::string finalPath);
    // Removes the temporary file unless Commit succeeded.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool Ok() const { return fd_ >= 0; }
    // The open temporary file, for writers that do their own writes (libtiff). -1 if none.
    int Descriptor() const { return fd_; }
    const std::string& TemporaryPath() const { return tempPath_; }

    // Writes all of `bytes` at the current position; false on any error (a full disk included).
    bool WriteAll(std::span<const uint8_t> bytes);
    // Flushes the data to the disk, closes the file and renames it over the final name. False
    // (and the temporary file is gone) if any of these fails: some file systems report a lost
    // write only at fsync or close.
    bool Commit();

  private:
    std::string finalPath_;
    std::string tempPath_;
    int fd_ = -1;
};
