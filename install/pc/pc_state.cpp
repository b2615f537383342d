// The one PC.
#include "pc/pc_state.h"

namespace dos::internal {

namespace {

// Made before the program starts and never taken apart: when it ends the
// host takes back all its memory, descriptors and locks at once, faster
// than freeing thousands of names one by one.
union never_taken_apart {
    pc_state pc;
    never_taken_apart() : pc() {}
    ~never_taken_apart() {}
};

never_taken_apart the_one;

}  // namespace

pc_state& the_pc = the_one.pc;

}  // namespace dos::internal
