#pragma once

#include <string>

namespace Vorel {

// What the server thread asks of the window. Every call comes from a worker thread, so an
// implementation hands its work to the main thread without waiting. Without a window there is
// no delegate at all.
class AppDelegate {
public:
    virtual ~AppDelegate() = default;
    virtual void ChangeStatusText(const std::wstring& text) = 0;
};

} // namespace Vorel
