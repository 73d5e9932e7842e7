#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace Vorel::Profiler {

// One measured stretch of code: where it is, what it is, who ran it and when.
class Period {
public:
    Period();
    // Texts are cut to their first 127 characters; null texts stay empty.
    Period(const char* fileName, const char* functionName, std::uint32_t lineNumber,
           const char* additionalInfo, std::thread::id threadId);

    const char* GetFileName() const { return fileName_; }
    const char* GetFunctionName() const { return functionName_; }
    const char* GetAdditionalInfo() const { return additionalInfo_; }
    std::uint32_t GetLineNumber() const { return lineNumber_; }
    std::thread::id GetThreadID() const { return threadId_; }

    const boost::posix_time::ptime& GetStartTime() const { return startTime_; }
    const boost::posix_time::ptime& GetEndTime() const { return endTime_; }
    void SetStartTime(const boost::posix_time::ptime& time) { startTime_ = time; }
    void SetEndTime(const boost::posix_time::ptime& time) { endTime_ = time; }

    // Whole milliseconds from start to end.
    double ElapsedMilliseconds() const;

private:
    static constexpr std::size_t TextSize = 128;

    boost::posix_time::ptime startTime_, endTime_;
    char fileName_[TextSize] = {};
    char functionName_[TextSize] = {};
    char additionalInfo_[TextSize] = {};
    std::uint32_t lineNumber_ = 0xFFFFFFFFu;
    std::thread::id threadId_;
};

// Receives the begin and the end of each period, in properly nested pairs from one thread.
class RecorderInterface {
public:
    virtual ~RecorderInterface() = default;
    virtual void Begin(const Period& period) = 0;
    virtual void End(const Period& period) = 0;
};

// Measures its own lifetime and reports it to the recorder, if there is one.
class ScopedPeriod {
public:
    ScopedPeriod(const char* fileName, const char* functionName, std::uint32_t lineNumber,
                 const char* additionalInfo, RecorderInterface* recorder);
    ~ScopedPeriod();
    ScopedPeriod(const ScopedPeriod&) = delete;
    ScopedPeriod& operator=(const ScopedPeriod&) = delete;

private:
    Period period_;
    RecorderInterface* recorder_;
};

// The calling thread's recorder; deleted when replaced or when its thread ends.
class RecorderInstance {
public:
    static thread_local std::unique_ptr<RecorderInterface> m_thread_instance;
};

// A byte count as a short text with a sign and a unit: "+500b", "-1.5Kb", "+1Gb".
std::string FormatMemory(std::int64_t bytes);

} // namespace Vorel::Profiler
