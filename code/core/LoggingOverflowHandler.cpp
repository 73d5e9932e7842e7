/*
 * Turns the range check result of a numeric conversion into at most one log line: an in-range
 * result returns silently, and anything but the two overflow kinds is logged as an unknown error.
 */
#include "core/LoggingOverflowHandler.h"

#include "core/Logstream.h"

namespace Vorel {

void LoggingOverflowHandler::operator()(boost::numeric::range_check_result result) const {
    if (result == boost::numeric::cInRange)
        return;
    const char* kind = result == boost::numeric::cNegOverflow   ? "negative overflow"
                       : result == boost::numeric::cPosOverflow ? "positive overflow"
                                                                : "unknown error";
    Logstream::Out() << "Warning: numeric overflow (\"" << kind
                     << "\") caught, the render may not look as expected" << std::endl;
}

} // namespace Vorel
