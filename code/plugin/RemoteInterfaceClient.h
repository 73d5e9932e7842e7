#pragma once

namespace Vorel {

// The owner of a RemoteInterface, told once when the renderer has ended the session (true for
// its zero answer) or the connection has gone. Called on the listener thread: it must not wait
// for the owner's thread, which may be destroying the remote interface at that moment.
class RemoteInterfaceClient {
public:
    virtual void Done(bool endedNormally) = 0;

protected:
    ~RemoteInterfaceClient() = default;
};

} // namespace Vorel
