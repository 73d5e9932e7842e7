#pragma once

#include "interface/Materials.h"

#include <cstdint>
#include <memory>

namespace KorvaneRubyExtension {

// A plain white material: what an object without a material of its own wears.
std::shared_ptr<Vorel::Interface::Materials::Orn> CreateDefaultMaterial(std::uint32_t itemId);

} // namespace KorvaneRubyExtension
