#include "plugin/FileDownload.h"

#include "interface/StreamErrors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace KorvaneRubyExtension {

namespace {

std::system_error SystemError(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

// Opens a new file beside path under a name no one else holds (O_EXCL), so a file planted
// under the expected name is never written through.
int CreateBeside(const std::string& path, std::string& temporary) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path + ".download-" + std::to_string(random() % 1000000000000ULL);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    throw SystemError("cannot create a file beside " + path);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { Close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // False when the last writes could not be flushed.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

bool WriteAll(int fd, const std::vector<char>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return ::fsync(fd) == 0;
}

} // namespace

void DownloadFileTask::Run(const std::function<void(int)>& progress) {
    bytes_ = loader_.Get(progress);
}

void DownloadFileTask::InternalCancel() {
    loader_.Cancel();
}

void WriteFileReplacing(const std::string& path, const std::vector<char>& bytes) {
    std::string temporary;
    FileDescriptor file(CreateBeside(path, temporary));
    if (!WriteAll(file.get(), bytes) || !file.Close()) {
        ::unlink(temporary.c_str());
        throw FileWritingException();
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::system_error error = SystemError("cannot replace " + path);
        ::unlink(temporary.c_str());
        throw error;
    }
}

void SaveFileFromURL(const std::string& path, const std::string& url) {
    DownloadFileTask task(url);
    RunCancellableTask(task, "Download file", "Downloading...", true);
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
        return RubyError("KVFileAccessError", prefix + "std::exception):" + e.what());
    } catch (...) {
        return RubyError("KVUnknownException", prefix + "unknown exception)");
    }
}

} // namespace KorvaneRubyExtension
