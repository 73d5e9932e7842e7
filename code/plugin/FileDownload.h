#pragma once

#include "plugin/ProgressTask.h"
#include "plugin/RubyBoundary.h"
#include "plugin/WebFileLoader.h"

#include <exception>
#include <string>
#include <vector>

namespace KorvaneRubyExtension {

// The download produced no bytes: it failed, or the body was empty.
class DownloadException : public std::exception {
public:
    const char* what() const noexcept override { return "DownloadException"; }
};

// The downloaded bytes could not all be written.
class FileWritingException : public std::exception {
public:
    const char* what() const noexcept override { return "FileWritingException"; }
};

// Fetches one URL on the task thread; the user's cancel cancels the fetch.
class DownloadFileTask : public Vorel::IProgressTask {
public:
    explicit DownloadFileTask(std::string url) : loader_(std::move(url)) {}

    void Run(const std::function<void(int)>& progress) override;
    void InternalCancel() override;

    const std::vector<char>& Bytes() const { return bytes_; }

private:
    Vorel::WebFileLoader loader_;
    std::vector<char> bytes_;
};

// Writes the bytes to a new file beside the target and renames it over the target, so a failure
// leaves an existing file as it was and no partial file behind. The new file gets 0666 less the
// umask. Opening and renaming fail with std::system_error, writing with FileWritingException.
void WriteFileReplacing(const std::string& path, const std::vector<char>& bytes);

// Downloads url behind the progress presenter and writes it to path (UTF-8). A cancel is
// reported as Vorel::UserCancelledException even when bytes arrived, and nothing is written;
// no bytes is a DownloadException.
void SaveFileFromURL(const std::string& path, const std::string& url);

// The Ruby class and message of a download's failure. error must not be a RubyJump.
RubyError DownloadFailure(std::exception_ptr error);

} // namespace KorvaneRubyExtension
