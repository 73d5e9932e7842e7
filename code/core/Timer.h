#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Vorel {

// The process time origin that profiler reports measure from. The render thread and the first
// image timers set it once; until then it is not a date time.
class Timer {
public:
    static boost::posix_time::ptime s_globalStart;
    static bool s_initialised;

    // Sets the origin to now, unless it is set already.
    static void Initialise();
};

} // namespace Vorel
