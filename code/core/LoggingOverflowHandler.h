#pragma once

#include <boost/numeric/conversion/converter_policies.hpp>

namespace Vorel {

// Overflow policy for boost numeric conversions in the frame buffer and image code: a value out of
// range is worth a warning in the log, never a failed render, so the conversion goes on.
struct LoggingOverflowHandler {
    void operator()(boost::numeric::range_check_result result) const;
};

} // namespace Vorel
