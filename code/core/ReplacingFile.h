#pragma once

#include <string>

namespace Vorel {

// A new version of a file, written beside it under a temporary name and moved over it only by
// Commit, so a failed write leaves the file that was there (an autosave, say) as it was.
// The temporary file is removed unless committed.
class ReplacingFile {
public:
    // Throws std::system_error when no temporary file can be made in the target's folder.
    explicit ReplacingFile(const std::string& targetPath);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    const std::string& GetTemporaryPath() const { return temporaryPath_; }
    // Flushes the written file to disk and renames it over the target; throws std::system_error.
    void Commit();

private:
    std::string targetPath_;
    std::string temporaryPath_;
    bool committed_ = false;
};

} // namespace Vorel
