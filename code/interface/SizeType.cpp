/*
 * Hashes a SizeType by its value alone, so equal values hash alike.
 */
#include "interface/SizeType.h"

#include <boost/functional/hash.hpp>

namespace Vorel {

std::size_t hash_value(const SizeType& size) {
    return boost::hash_value(size.value);
}

} // namespace Vorel
