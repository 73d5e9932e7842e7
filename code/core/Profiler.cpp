/*
 * Times a scope and hands it to a recorder as a Period, which keeps its own cut copies of the
 * texts. ScopedPeriod stamps the start and calls Begin when built, then stamps the end and calls
 * End when destroyed. It holds the recorder by plain pointer, so the recorder must outlive the
 * scope.
 */
#include "core/Profiler.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>
#include <cstring>
#include <sstream>

namespace Vorel::Profiler {

namespace {

template <std::size_t Size> void CopyCut(char (&to)[Size], const char* from) {
    if (from == nullptr)
        return;
    // strncpy writes no terminator when the text fills the count, so the last byte is set
    // separately.
    std::strncpy(to, from, Size - 1);
    to[Size - 1] = '\0';
}

boost::posix_time::ptime Now() {
    return boost::posix_time::microsec_clock::local_time();
}

} // namespace

thread_local std::unique_ptr<RecorderInterface> RecorderInstance::m_thread_instance;

// Two equal real dates instead of the default not-a-date-time, so a period never stamped has an
// elapsed time of 0.
Period::Period()
    : startTime_(boost::posix_time::min_date_time), endTime_(boost::posix_time::min_date_time) {}

Period::Period(const char* fileName, const char* functionName, std::uint32_t lineNumber,
               const char* additionalInfo, std::thread::id threadId)
    : Period() {
    CopyCut(fileName_, fileName);
    CopyCut(functionName_, functionName);
    CopyCut(additionalInfo_, additionalInfo);
    lineNumber_ = lineNumber;
    threadId_ = threadId;
}

double Period::ElapsedMilliseconds() const {
    // The integer division drops the fraction before the cast: 1999 microseconds give 1.
    return static_cast<double>((endTime_ - startTime_).total_microseconds() / 1000);
}

ScopedPeriod::ScopedPeriod(const char* fileName, const char* functionName, std::uint32_t lineNumber,
                           const char* additionalInfo, RecorderInterface* recorder)
    : period_(fileName, functionName, lineNumber, additionalInfo, std::this_thread::get_id()),
      recorder_(recorder) {
    period_.SetStartTime(Now());
    if (recorder_ != nullptr)
        recorder_->Begin(period_);
}

ScopedPeriod::~ScopedPeriod() {
    // Stamped before End runs, so the recorder's work there is not counted in this period; its
    // work in Begin is.
    period_.SetEndTime(Now());
    if (recorder_ != nullptr)
        recorder_->End(period_);
}

std::string FormatMemory(std::int64_t bytes) {
    std::ostringstream out;
    out.precision(3);
    out << (bytes < 0 ? "-" : "+");
    // Through unsigned, so the most negative count has a magnitude too.
    const std::uint64_t m =
        bytes < 0 ? 0 - static_cast<std::uint64_t>(bytes) : static_cast<std::uint64_t>(bytes);
    // The number of whole factors of 1024: 1536 has a base-2 logarithm of about 10.58, so k is 1
    // and the text "+1.5Kb". Zero is kept away from the logarithm, which would be minus infinity.
    const int k =
        m == 0 ? 0 : static_cast<int>(std::log(static_cast<double>(m)) / std::log(2.0) / 10);
    switch (k) {
    case 3:
        out << static_cast<float>(std::ldexp(static_cast<double>(m), -30)) << "Gb";
        break;
    case 2:
        out << static_cast<float>(std::ldexp(static_cast<double>(m), -20)) << "Mb";
        break;
    case 1:
        out << static_cast<float>(std::ldexp(static_cast<double>(m), -10)) << "Kb";
        break;
    default:
        out << m << "b";
        break;
    }
    return out.str();
}

} // namespace Vorel::Profiler
