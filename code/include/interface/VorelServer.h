#pragma once

namespace Vorel {

class VorelIO;
class VorelInput;
class VorelInterface;

// Reads one session's objects from an accepted connection and hands them to a sink. Holds
// references only; the caller fills one for each session.
class VorelServer {
public:
    VorelServer(VorelIO& connection, VorelInput& input, VorelInterface& sink);

    // True when the session ended with EndOfData; false when the transport failed or was
    // cancelled. Every other error, a bad stream among them, goes to the caller, and objects
    // accepted before it stay with the sink.
    bool ReadAndExecuteCommands();

private:
    VorelIO& connection_;
    VorelInput& input_;
    VorelInterface& sink_;
};

} // namespace Vorel
