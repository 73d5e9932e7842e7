#pragma once

#include <boost/iostreams/categories.hpp>
#include <boost/iostreams/operations.hpp>
#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <ostream>
#include <string>

namespace Vorel {

// The process-wide log. Every thread writes through its own Logstream returned by Out(), which
// gathers the text and hands it on at every flush (std::endl) as one piece, under one lock, to the
// shared chain of LoggingOutputFilter and log file: lines of different threads never interleave and
// listeners see whole pieces. Until SetStream attaches the file, text is dropped, not even emitted.
class Logstream : public std::ostream {
public:
    // First link of the chain: each piece goes to the listeners, then on to the file. Filters are
    // copied into the chain, so the signal is shared between the copies.
    class LoggingOutputFilter {
    public:
        using char_type = char;
        struct category : boost::iostreams::output_filter_tag, boost::iostreams::multichar_tag {};
        using Signal = boost::signals2::signal<void(const std::string&)>;

        LoggingOutputFilter() : signal_(std::make_shared<Signal>()) {}

        // Listeners run on the writing thread, under the log's lock: one that touches a window
        // hands the text to the main thread itself.
        template <typename Slot> boost::signals2::connection Connect(const Slot& slot) {
            return signal_->connect(slot);
        }

        // Reports every character written even when the file write fails, so the chain stays
        // usable and listeners keep receiving text.
        template <typename Sink>
        std::streamsize write(Sink& next, const char* text, std::streamsize n) {
            (*signal_)(std::string(text, static_cast<std::size_t>(n)));
            boost::iostreams::write(next, text, n);
            return n;
        }

    private:
        std::shared_ptr<Signal> signal_;
    };

    class Chain;

    static Logstream& Out();

    // Truncates the file, so each run starts a fresh log, then appends to it.
    void SetStream(const std::wstring& path);
    LoggingOutputFilter& Filter();

    void TimeStamp();
    void TimeStamp(const std::string& message);
    void TimeStamp(const std::wstring& message);
    static void Write(const std::wstring& text);

    static std::uint32_t TimeMark();
    static std::uint32_t TimeReMark(std::uint32_t index);
    static std::string TimeSinceMark(std::uint32_t index);

    ~Logstream() override;
    Logstream(const Logstream&) = delete;
    Logstream& operator=(const Logstream&) = delete;

private:
    explicit Logstream(std::shared_ptr<Chain> chain);

    std::shared_ptr<Chain> chain_;
    std::unique_ptr<std::streambuf> buffer_;
};

} // namespace Vorel
