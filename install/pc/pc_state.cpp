// The one PC.
#include "pc/pc_state.h"

namespace dos::internal {

pc_state the_pc;

}  // namespace dos::internal
