// The PC keyboard's keys by name: the character code and the scan code a
// keystroke gives through the BIOS, for the US keyboard. The terminal's key
// decoder, the console's own keys and the tests all name keys from here.
#pragma once

#include <cstdint>
#include <string_view>

#include "pc/console/console.h"

namespace dos {

// Keys with a character.
inline constexpr pc_key key_esc{27, 1};
inline constexpr pc_key key_backspace{8, 14};
inline constexpr pc_key key_tab{9, 15};
inline constexpr pc_key key_enter{13, 28};
inline constexpr pc_key key_space{' ', 57};

// Keys without a character: 0 and the scan code.
inline constexpr pc_key key_shift_tab{0, 15};
inline constexpr pc_key key_ctrl_2{0, 3};  // Ctrl-@, the PC's only key for NUL
inline constexpr pc_key key_alt_backspace{0, 14};
inline constexpr pc_key key_alt_enter{0, 28};
inline constexpr pc_key key_alt_tab{0, 165};

// The cursor block. With Shift the PC gives the plain codes.
inline constexpr pc_key key_up{0, 72};
inline constexpr pc_key key_down{0, 80};
inline constexpr pc_key key_left{0, 75};
inline constexpr pc_key key_right{0, 77};
inline constexpr pc_key key_home{0, 71};
inline constexpr pc_key key_end{0, 79};
inline constexpr pc_key key_pgup{0, 73};
inline constexpr pc_key key_pgdn{0, 81};
inline constexpr pc_key key_ins{0, 82};
inline constexpr pc_key key_del{0, 83};

inline constexpr pc_key key_ctrl_up{0, 141};
inline constexpr pc_key key_ctrl_down{0, 145};
inline constexpr pc_key key_ctrl_left{0, 115};
inline constexpr pc_key key_ctrl_right{0, 116};
inline constexpr pc_key key_ctrl_home{0, 119};
inline constexpr pc_key key_ctrl_end{0, 117};
inline constexpr pc_key key_ctrl_pgup{0, 132};
inline constexpr pc_key key_ctrl_pgdn{0, 118};
inline constexpr pc_key key_ctrl_ins{0, 146};
inline constexpr pc_key key_ctrl_del{0, 147};

inline constexpr pc_key key_alt_up{0, 152};
inline constexpr pc_key key_alt_down{0, 160};
inline constexpr pc_key key_alt_left{0, 155};
inline constexpr pc_key key_alt_right{0, 157};
inline constexpr pc_key key_alt_home{0, 151};
inline constexpr pc_key key_alt_end{0, 159};
inline constexpr pc_key key_alt_pgup{0, 153};
inline constexpr pc_key key_alt_pgdn{0, 161};
inline constexpr pc_key key_alt_ins{0, 162};
inline constexpr pc_key key_alt_del{0, 163};

// Function keys.
inline constexpr pc_key key_f1{0, 59};
inline constexpr pc_key key_f2{0, 60};
inline constexpr pc_key key_f3{0, 61};  // the PC's own too: next diskette in A:
inline constexpr pc_key key_f4{0, 62};  // the PC's own too: next diskette in B:
inline constexpr pc_key key_f5{0, 63};
inline constexpr pc_key key_f6{0, 64};
inline constexpr pc_key key_f7{0, 65};
inline constexpr pc_key key_f8{0, 66};
inline constexpr pc_key key_f9{0, 67};
inline constexpr pc_key key_f10{0, 68};
inline constexpr pc_key key_f11{0, 133};
inline constexpr pc_key key_f12{0, 134};

inline constexpr pc_key key_shift_f1{0, 84};
inline constexpr pc_key key_shift_f2{0, 85};
inline constexpr pc_key key_shift_f3{0, 86};
inline constexpr pc_key key_shift_f4{0, 87};
inline constexpr pc_key key_shift_f5{0, 88};
inline constexpr pc_key key_shift_f6{0, 89};
inline constexpr pc_key key_shift_f7{0, 90};
inline constexpr pc_key key_shift_f8{0, 91};
inline constexpr pc_key key_shift_f9{0, 92};
inline constexpr pc_key key_shift_f10{0, 93};
inline constexpr pc_key key_shift_f11{0, 135};
inline constexpr pc_key key_shift_f12{0, 136};

inline constexpr pc_key key_ctrl_f1{0, 94};
inline constexpr pc_key key_ctrl_f2{0, 95};
inline constexpr pc_key key_ctrl_f3{0, 96};  // the PC's own: next diskette in A:
inline constexpr pc_key key_ctrl_f4{0, 97};  // the PC's own: next diskette in B:
inline constexpr pc_key key_ctrl_f5{0, 98};
inline constexpr pc_key key_ctrl_f6{0, 99};
inline constexpr pc_key key_ctrl_f7{0, 100};
inline constexpr pc_key key_ctrl_f8{0, 101};
inline constexpr pc_key key_ctrl_f9{0, 102};
inline constexpr pc_key key_ctrl_f10{0, 103};
inline constexpr pc_key key_ctrl_f11{0, 137};
inline constexpr pc_key key_ctrl_f12{0, 138};

inline constexpr pc_key key_alt_f1{0, 104};
inline constexpr pc_key key_alt_f2{0, 105};
inline constexpr pc_key key_alt_f3{0, 106};
inline constexpr pc_key key_alt_f4{0, 107};
inline constexpr pc_key key_alt_f5{0, 108};
inline constexpr pc_key key_alt_f6{0, 109};
inline constexpr pc_key key_alt_f7{0, 110};
inline constexpr pc_key key_alt_f8{0, 111};
inline constexpr pc_key key_alt_f9{0, 112};
inline constexpr pc_key key_alt_f10{0, 113};
inline constexpr pc_key key_alt_f11{0, 139};
inline constexpr pc_key key_alt_f12{0, 140};

// What a key the PC keyboard has no code for (a character beyond ASCII, an
// escape sequence of no known key) arrives as: no character, and a scan code
// no PC key uses.
inline constexpr pc_key key_other{0, 0xFF};

// The scan code of the key that types an ASCII character on the US keyboard,
// Ctrl with a letter included; 0 for a character without a key of its own.
constexpr std::uint8_t scan_code_of(char c)
{
    constexpr std::string_view rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'`", "\\zxcvbnm,./",
                                         "!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"~", "|ZXCVBNM<>?"};
    constexpr int first_scan[] = {2, 16, 30, 43, 2, 16, 30, 43};
    if (c == ' ')
        return 57;
    if (c >= 1 && c <= 26)
        c = static_cast<char>('a' + (c - 1));
    for (int r = 0; r < 8; ++r) {
        std::size_t at = rows[r].find(c);
        if (c != 0 && at != std::string_view::npos)
            return static_cast<std::uint8_t>(first_scan[r] + static_cast<int>(at));
    }
    return 0;
}

// The keystroke of an ASCII character (a control character as its key:
// CR or LF is Enter, BS or DEL is Backspace).
constexpr pc_key char_key(char c)
{
    switch (c) {
    case 0: return key_ctrl_2;
    case '\r': case '\n': return key_enter;
    case 8: case 127: return key_backspace;
    case 9: return key_tab;
    case 27: return key_esc;
    default: break;
    }
    if (static_cast<unsigned char>(c) >= 128)
        return key_other;
    return {static_cast<std::uint8_t>(c), scan_code_of(c)};
}

// Alt with the key of an ASCII character: the PC gives no character, only a
// scan code (its own for the digit row); key_other where the PC has none.
constexpr pc_key alt_key(char c)
{
    if (c >= '1' && c <= '9')
        return {0, static_cast<std::uint8_t>(120 + (c - '1'))};
    switch (c) {
    case '0': return {0, 129};
    case '-': return {0, 130};
    case '=': return {0, 131};
    case 8: case 127: return key_alt_backspace;
    case '\r': case '\n': return key_alt_enter;
    case 9: return key_alt_tab;
    default: break;
    }
    if (c > ' ' && c < 127 && scan_code_of(c) != 0)
        return {0, scan_code_of(c)};
    return key_other;
}

}  // namespace dos
