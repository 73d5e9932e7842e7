/*
 * Opens a connection with a watchword that the connecting side writes and the accepting side
 * reads. Cancel and WaitUntilWritten do nothing at this level.
 */
#include "interface/VorelIO.h"

#include "interface/VorelInput.h"
#include "interface/VorelOutput.h"
#include "interface/Watchword.h"

namespace Vorel {

namespace {
constexpr int ProtocolWatchword = 63;
}

VorelIO::~VorelIO() = default;

void VorelIO::Cancel() {}

void VorelIO::WaitUntilWritten(std::chrono::milliseconds) {}

void VorelIO::ConnectedToServer() {
    Interface::Watchword<ProtocolWatchword> watchword;
    watchword.serialize(Output());
}

bool VorelIO::WaitForConnection() {
    if (!WaitForConnectionInternal())
        return false;
    // Read only once a connection exists; when the wait fails, the input is left untouched.
    Interface::Watchword<ProtocolWatchword> watchword;
    watchword.serialize(Input());
    return true;
}

} // namespace Vorel
