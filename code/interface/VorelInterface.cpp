#include "interface/VorelInterface.h"

namespace Vorel {

VorelInterface::~VorelInterface() = default;

void VorelInterface::Flush() {}

} // namespace Vorel
