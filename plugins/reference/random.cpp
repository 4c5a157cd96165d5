/*
 * Forwards to the kit's random source, supplying this provider's result code for a failed draw.
 */
#include "plugins/reference/random.h"

#include "plugins/kit/random_source.h"
#include "plugins/reference/errors.h"

namespace tesmo_reference {

void FillRandom(std::span<uint8_t> out) {
  tesmo_kit::FillRandom(out, ReferenceFailure(kTesmoRefRandomSourceFailed));
}

}  // namespace tesmo_reference
