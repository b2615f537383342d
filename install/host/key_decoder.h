// The bytes a terminal sends for its keys turned into PC keys: plain
// characters, the escape sequences of xterm, rxvt, the Linux console, GNU
// screen, tmux and the VT100 family, and Alt as an ESC before a key. A pure
// function of the bytes: the terminal reads them and keeps the time-out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pc/console/console.h"

namespace host {

struct key_decoder {
    // Characters beyond ASCII come in UTF-8 (else one byte each); the
    // terminal decides it once from the locale.
    bool utf8 = false;
    // The start of a key whose end has not come yet.
    std::string pending;
};

// Adds the bytes that came from the terminal and returns the keys they
// complete, in order. The start of a key that may go on stays pending.
std::vector<dos::pc_key> feed_bytes(key_decoder& decoder, std::string_view bytes);

// No byte came within the time-out: what is pending is taken as it stands
// (a lone ESC is Esc, a broken-off sequence a key the PC has no code for).
std::vector<dos::pc_key> flush_pending(key_decoder& decoder);

}  // namespace host
