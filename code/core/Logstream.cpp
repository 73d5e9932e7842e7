#include "core/Logstream.h"

#include "core/StringConversion.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/iostreams/filtering_stream.hpp>

#include <algorithm>
#include <deque>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <streambuf>
#include <vector>

namespace Vorel {

// The one filter-and-file chain behind every thread's Logstream.
class Logstream::Chain {
public:
    // Also the chain's filter buffer, so the filter sees each piece in one call.
    static constexpr std::size_t MaxPiece = 64 * 1024;

    void SetStream(const std::wstring& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        chain_.exceptions(std::ios_base::goodbit);
        chain_.reset();
        chain_.push(filter_, static_cast<std::streamsize>(MaxPiece));
        if (file_.is_open())
            file_.close();
        file_.clear();
        const std::string nativePath = ToUTF8String(path);
        // Each run starts a fresh file, but writes append: another renderer sharing the data
        // folder truncates the file at its start, and ours must then land at the new end rather
        // than leave NUL bytes up to our old offset.
        std::ofstream(nativePath, std::ios_base::out | std::ios_base::trunc).close();
        file_.open(nativePath, std::ios_base::app);
        chain_.push(file_);
    }

    LoggingOutputFilter& Filter() { return filter_; }

    void Pass(const char* text, std::size_t n) {
        // A listener that writes to the log would otherwise deadlock on its own thread; its
        // text goes out right after the piece being emitted.
        thread_local bool isEmitting = false;
        if (isEmitting) {
            deferred_.emplace_back(text, n);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!chain_.is_complete())
            return;
        struct EmittingScope {
            bool& flag;
            explicit EmittingScope(bool& f) : flag(f) { flag = true; }
            ~EmittingScope() { flag = false; }
        } scope(isEmitting);
        Emit(text, n);
        while (!deferred_.empty()) {
            const std::string next = std::move(deferred_.front());
            deferred_.pop_front();
            Emit(next.data(), next.size());
        }
    }

private:
    void Emit(const char* text, std::size_t n) {
        // A listener that throws leaves the chain bad, and a bad stream would drop every later
        // piece without a word.
        chain_.clear();
        chain_.write(text, static_cast<std::streamsize>(n));
        chain_.flush();
        // The filter does not pass flushes on down the chain.
        file_.flush();
    }

    std::mutex mutex_;
    LoggingOutputFilter filter_;
    std::ofstream file_;
    boost::iostreams::filtering_ostream chain_;
    std::deque<std::string> deferred_;
};

namespace {

// Gathers one thread's text and passes it on at each flush, or in pieces of at most
// Chain::MaxPiece when a line grows longer than that.
class ThreadBuffer : public std::streambuf {
public:
    explicit ThreadBuffer(std::shared_ptr<Logstream::Chain> chain)
        : chain_(std::move(chain)), storage_(256) {
        setp(storage_.data(), storage_.data() + storage_.size());
    }
    ~ThreadBuffer() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        if (storage_.size() < Logstream::Chain::MaxPiece) {
            const std::ptrdiff_t used = pptr() - pbase();
            storage_.resize(std::min(storage_.size() * 2, Logstream::Chain::MaxPiece));
            setp(storage_.data(), storage_.data() + storage_.size());
            pbump(static_cast<int>(used));
        } else {
            sync();
        }
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override {
        // Emptied before passing on: a listener on this thread may write to this buffer again.
        const std::string piece(pbase(), pptr());
        setp(storage_.data(), storage_.data() + storage_.size());
        if (!piece.empty())
            chain_->Pass(piece.data(), piece.size());
        return 0;
    }

private:
    std::shared_ptr<Logstream::Chain> chain_;
    std::vector<char> storage_;
};

struct Marks {
    std::mutex mutex;
    std::vector<boost::posix_time::ptime> times;
};

Marks& TheMarks() {
    static Marks marks;
    return marks;
}

std::shared_ptr<Logstream::Chain> TheChain() {
    static const std::shared_ptr<Logstream::Chain> chain = std::make_shared<Logstream::Chain>();
    return chain;
}

std::uint32_t AppendMark(Marks& marks) {
    if (marks.times.empty())
        marks.times.push_back(boost::posix_time::microsec_clock::local_time());
    marks.times.push_back(boost::posix_time::microsec_clock::local_time());
    return static_cast<std::uint32_t>(marks.times.size() - 1);
}

} // namespace

Logstream::Logstream(std::shared_ptr<Chain> chain)
    : std::ostream(nullptr), chain_(std::move(chain)),
      buffer_(std::make_unique<ThreadBuffer>(chain_)) {
    rdbuf(buffer_.get());
}

Logstream::~Logstream() {
    buffer_->pubsync();
}

Logstream& Logstream::Out() {
    thread_local Logstream stream(TheChain());
    return stream;
}

void Logstream::SetStream(const std::wstring& path) {
    exceptions(std::ios_base::goodbit);
    chain_->SetStream(path);
}

Logstream::LoggingOutputFilter& Logstream::Filter() {
    return chain_->Filter();
}

void Logstream::TimeStamp() {
    *this << boost::posix_time::to_simple_string(boost::posix_time::second_clock::local_time())
          << ' ';
}

void Logstream::TimeStamp(const std::string& message) {
    TimeStamp();
    *this << message << std::endl;
}

// Wide text arrives from the socket and may hold surrogates or values past U+10FFFF; the log
// writes U+FFFD for them rather than throw from a line that reports some other failure.
void Logstream::TimeStamp(const std::wstring& message) {
    TimeStamp(ToUTF8StringReplacingInvalid(message));
}

void Logstream::Write(const std::wstring& text) {
    Out() << ToUTF8StringReplacingInvalid(text) << std::endl;
}

std::uint32_t Logstream::TimeMark() {
    Marks& marks = TheMarks();
    std::lock_guard<std::mutex> lock(marks.mutex);
    return AppendMark(marks);
}

std::uint32_t Logstream::TimeReMark(std::uint32_t index) {
    Marks& marks = TheMarks();
    std::lock_guard<std::mutex> lock(marks.mutex);
    if (index == 0)
        return AppendMark(marks);
    if (index >= marks.times.size())
        throw std::out_of_range("time mark " + std::to_string(index) + " does not exist; " +
                                std::to_string(marks.times.size()) + " marks are set");
    marks.times[index] = boost::posix_time::microsec_clock::local_time();
    return index;
}

std::string Logstream::TimeSinceMark(std::uint32_t index) {
    Marks& marks = TheMarks();
    std::lock_guard<std::mutex> lock(marks.mutex);
    if (index >= marks.times.size())
        throw std::out_of_range("time mark " + std::to_string(index) + " does not exist; " +
                                std::to_string(marks.times.size()) + " marks are set");
    return boost::posix_time::to_simple_string(boost::posix_time::microsec_clock::local_time() -
                                               marks.times[index]);
}

} // namespace Vorel
