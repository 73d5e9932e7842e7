#pragma once

#include <boost/signals2/signal.hpp>

namespace Vorel {

// The application's cancel: fired once when it terminates. Every transport given the signal
// connects its input's and output's cancel to it.
using CancelSignal = boost::signals2::signal<void()>;

} // namespace Vorel
