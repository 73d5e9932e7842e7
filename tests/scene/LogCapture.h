#pragma once

#include "../core/TemporaryFolder.h"
#include "core/Logstream.h"

#include <boost/signals2/connection.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace KorvaneTest {

// Collects what the log receives while it lives. The log passes text on only once it has a
// file, so this gives it one in a folder of its own.
class LogCapture {
public:
    LogCapture() : folder_("korvane-log") {
        const std::string path = (folder_ / "log.txt").string();
        Vorel::Logstream::Out().SetStream(std::wstring(path.begin(), path.end()));
        connection_ = Vorel::Logstream::Out().Filter().Connect(
            [this](const std::string& piece) { text += piece; });
    }
    ~LogCapture() { connection_.disconnect(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    int CountOf(const std::string& word) const {
        int count = 0;
        for (std::size_t at = text.find(word); at != std::string::npos;
             at = text.find(word, at + 1))
            ++count;
        return count;
    }

    std::string text;

private:
    TemporaryFolder folder_;
    boost::signals2::connection connection_;
};

} // namespace KorvaneTest
