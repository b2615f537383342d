// How a DOS text attribute looks on the terminal, whatever colours it has:
// a pure function, so that the choices can be read and tested without one.
#pragma once

#include <cstdint>

namespace host {

enum class colour_mode {
    sixteen,  // eight colours and their bright forms
    eight,    // eight colours: a bright foreground is shown bold
    none,     // no colours: a background is shown reversed, bright bold
    own,      // NO_COLOR: the terminal's own colours; only blinking stands out
};

struct cell_look {
    int fg = -1;  // ANSI colour 0..15; -1 the terminal's own
    int bg = -1;  // ANSI colour 0..7; -1 the terminal's own
    bool bold = false;
    bool blink = false;
    bool reverse = false;

    bool operator==(const cell_look&) const = default;
};

// The look of attribute attr on a screen whose normal attribute (the one
// found at start) is normal_attr; that one is always the terminal's own.
cell_look look_of(std::uint8_t attr, std::uint8_t normal_attr, colour_mode mode);

}  // namespace host
