#include "core/Timer.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <mutex>

namespace Vorel {

boost::posix_time::ptime Timer::s_globalStart;
bool Timer::s_initialised = false;

void Timer::Initialise() {
    // The render thread and the server's timer commands may both get here first.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (!s_initialised) {
        s_globalStart = boost::posix_time::microsec_clock::local_time();
        s_initialised = true;
    }
}

} // namespace Vorel
