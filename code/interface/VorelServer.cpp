#include "interface/VorelServer.h"

#include "interface/StreamErrors.h"
#include "interface/ProtocolObjects.h"
#include "interface/VorelIO.h"
#include "interface/VorelInput.h"
#include "interface/VorelInterface.h"

namespace Vorel {

VorelServer::VorelServer(VorelIO& connection, VorelInput& input, VorelInterface& sink)
    : connection_(connection), input_(input), sink_(sink) {}

bool VorelServer::ReadAndExecuteCommands() {
    try {
        for (;;) {
            std::shared_ptr<Interface::Subclassable> object;
            Interface::Subclassable_Detail::serialize(input_, object);
            sink_.Accept(object);
            const bool isEnd = dynamic_cast<const Interface::EndOfData*>(object.get()) != nullptr;
            // A pause of the sender closes a batch, so a burst wakes the render thread once. The
            // batch that ends the session is posted even with bytes behind it: nothing more is
            // read, and the caller waits until this batch has been applied.
            if (isEnd || !connection_.CommandAvailable())
                sink_.PostChanges();
            if (isEnd)
                return true;
        }
    } catch (const VorelIOException&) {
        return false;
    } catch (const UserCancelledException&) {
        return false;
    }
}

} // namespace Vorel
