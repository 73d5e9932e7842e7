#pragma once

#include <boost/signals2/connection.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace Vorel {

class Filter;

// The render worker as the command visitors and the application see it: handler registration,
// the reconstruction filter and the cancel request. Never destroyed through this base.
class RendererInterface {
public:
    using ErrorHandler = std::function<void(std::exception_ptr)>;
    using StatusHandler = std::function<void(const std::wstring&)>;
    using Handler = std::function<void()>;

    virtual boost::signals2::connection RegisterErrorHandler(const ErrorHandler& handler) = 0;
    virtual boost::signals2::connection RegisterStatusChangeHandler(const StatusHandler& handler) = 0;
    virtual boost::signals2::connection RegisterRenderCompleteHandler(const Handler& handler) = 0;
    virtual boost::signals2::connection
    RegisterTerminateApplicationHandler(const Handler& handler) = 0;
    // Queued for the state machine; the pass in progress goes on.
    virtual void SetFilter(std::shared_ptr<const Filter> filter) = 0;
    // Cancels the render: rendering stays off until the next Commit.
    virtual void StopRendering() = 0;

protected:
    ~RendererInterface() = default;
};

} // namespace Vorel
