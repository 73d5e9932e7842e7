/*
 * Builds a MultiSub from a list of ids, keeping their order.
 */
#include "interface/Materials.h"

#include <utility>

namespace Vorel::Interface::Materials {

MultiSub::MultiSub(std::vector<std::uint32_t> materialIds)
    : subMaterialIds(std::move(materialIds)) {}

} // namespace Vorel::Interface::Materials
