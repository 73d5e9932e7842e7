/*
 * Fetches a URL into memory as a cancellable progress task, writes the bytes to disk by way of a
 * temporary file, and turns a failure into a Ruby error. The target is not touched until the whole
 * body is in memory. Failures travel as C++ exceptions, and DownloadFailure picks the Ruby class
 * and text by exception type.
 */
#include "plugin/FileDownload.h"

#include "core/FileDescriptor.h"
#include "core/ReplacingFile.h"
#include "interface/StreamErrors.h"

#include <fcntl.h>
#include <unistd.h>

namespace KorvaneRubyExtension {

void DownloadFileTask::Run(const std::function<void(int)>& progress) {
    bytes_ = loader_.Get(progress);
}

void DownloadFileTask::InternalCancel() {
    loader_.Cancel();
}

void WriteFileReplacing(const std::string& path, const std::vector<char>& bytes) {
    Vorel::ReplacingFile file(path);
    {
        // The open has no O_CREAT, so it relies on ReplacingFile having created the temporary file
        // already.
        Vorel::FileDescriptor written(
            ::open(file.GetTemporaryPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        // Flushed here, so that a disk that fills late is a failed write, as the caller expects.
        if (!written.IsOpen() || !Vorel::WriteAll(written.Get(), bytes.data(), bytes.size()) ||
            ::fsync(written.Get()) != 0 || !written.Close())
            throw FileWritingException();
    }
    // Runs only after the inner block has flushed and closed the file; a throw above skips it and
    // leaves the target alone.
    file.Commit();
}

void SaveFileFromURL(const std::string& path, const std::string& url) {
    DownloadFileTask task(url);
    RunCancellableTask(task, "Download file", "Downloading...", true);
    // Checked before the byte count, since a cancelled fetch may also be empty and would then be
    // reported as a failed download.
    if (task.cancelled)
        throw Vorel::UserCancelledException();
    if (task.Bytes().empty())
        throw DownloadException();
    WriteFileReplacing(path, task.Bytes());
}

RubyError DownloadFailure(std::exception_ptr error) {
    const std::string prefix = "Could not save file to disk (";
    try {
        std::rethrow_exception(error);
    } catch (const Vorel::UserCancelledException&) {
        return RubyError("KVUserCancelledException", "User cancelled download of proxy");
    } catch (const ProgressDialogException& e) {
        return RubyError("KVIOError", "Could not display progress dialog "
                                      "(KorvaneRubyExtension::ProgressDialogException): " +
                                          std::string(e.what()));
    } catch (const std::system_error& e) {
        return RubyError("KVFileAccessError",
                         prefix + "boost::system::system_error):" + std::string(e.what()));
    } catch (const DownloadException& e) {
        return RubyError("KVFileAccessError", prefix + e.what() + ")");
    } catch (const FileWritingException& e) {
        return RubyError("KVFileAccessError", prefix + "FileWritingException):" + e.what());
    } catch (const std::exception& e) {
        // Handlers are tried in order, so this one must follow those for types derived from
        // std::exception.
        return RubyError("KVFileAccessError", prefix + "std::exception):" + e.what());
    } catch (...) {
        return RubyError("KVUnknownException", prefix + "unknown exception)");
    }
}

} // namespace KorvaneRubyExtension
