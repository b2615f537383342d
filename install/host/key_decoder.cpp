// Terminal bytes to PC keys. Every decoding step looks at the pending bytes
// alone and says how many of them make one key, or that it needs more.
#include "key_decoder.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "pc/console/console.h"
#include "pc/console/pc_keys.h"

namespace host {

namespace {

enum modifier { mod_shift = 1, mod_alt = 2, mod_ctrl = 4 };

// Keys without a character, and the PC's codes for them plain and with
// Shift, Ctrl and Alt (one modifier counts: Alt before Ctrl before Shift).
enum special {
    k_up, k_down, k_left, k_right, k_home, k_end, k_pgup, k_pgdn, k_ins, k_del,
    k_f1, k_f2, k_f3, k_f4, k_f5, k_f6, k_f7, k_f8, k_f9, k_f10, k_f11, k_f12,
    special_count
};

struct special_codes {
    dos::pc_key plain, shift, ctrl, alt;
};

using namespace dos;

constexpr special_codes specials[special_count] = {
    {key_up, key_up, key_ctrl_up, key_alt_up},
    {key_down, key_down, key_ctrl_down, key_alt_down},
    {key_left, key_left, key_ctrl_left, key_alt_left},
    {key_right, key_right, key_ctrl_right, key_alt_right},
    {key_home, key_home, key_ctrl_home, key_alt_home},
    {key_end, key_end, key_ctrl_end, key_alt_end},
    {key_pgup, key_pgup, key_ctrl_pgup, key_alt_pgup},
    {key_pgdn, key_pgdn, key_ctrl_pgdn, key_alt_pgdn},
    {key_ins, key_ins, key_ctrl_ins, key_alt_ins},
    {key_del, key_del, key_ctrl_del, key_alt_del},
    {key_f1, key_shift_f1, key_ctrl_f1, key_alt_f1},
    {key_f2, key_shift_f2, key_ctrl_f2, key_alt_f2},
    {key_f3, key_shift_f3, key_ctrl_f3, key_alt_f3},
    {key_f4, key_shift_f4, key_ctrl_f4, key_alt_f4},
    {key_f5, key_shift_f5, key_ctrl_f5, key_alt_f5},
    {key_f6, key_shift_f6, key_ctrl_f6, key_alt_f6},
    {key_f7, key_shift_f7, key_ctrl_f7, key_alt_f7},
    {key_f8, key_shift_f8, key_ctrl_f8, key_alt_f8},
    {key_f9, key_shift_f9, key_ctrl_f9, key_alt_f9},
    {key_f10, key_shift_f10, key_ctrl_f10, key_alt_f10},
    {key_f11, key_shift_f11, key_ctrl_f11, key_alt_f11},
    {key_f12, key_shift_f12, key_ctrl_f12, key_alt_f12},
};

pc_key special_key(int which, int mods)
{
    const special_codes& codes = specials[which];
    if (mods & mod_alt)
        return codes.alt;
    if (mods & mod_ctrl)
        return codes.ctrl;
    if (mods & mod_shift)
        return codes.shift;
    return codes.plain;
}

// xterm's modifier parameter: 1 + Shift 1 + Alt 2 + Ctrl 4 (+ Meta 8, as Alt).
int xterm_modifiers(int parameter)
{
    if (parameter < 2)
        return 0;
    int bits = parameter - 1;
    return (bits & 7) | ((bits & 8) ? mod_alt : 0);
}

// CSI number ~ keys by their number. 1-6 are the VT220 editing keys (xterm,
// screen, tmux, linux; rxvt's Home and End are 7 and 8), 11-24 the function
// keys. 25-34 are the VT220's F13-F20, which rxvt and the Linux console
// send for Shift with F3-F10 (their Shift-F1 and Shift-F2 are F11 and F12).
struct tilde_number {
    int which;
    int mods;
};

std::optional<tilde_number> tilde_key_number(int number)
{
    switch (number) {
    case 1: case 7: return tilde_number{k_home, 0};
    case 2: return tilde_number{k_ins, 0};
    case 3: return tilde_number{k_del, 0};
    case 4: case 8: return tilde_number{k_end, 0};
    case 5: return tilde_number{k_pgup, 0};
    case 6: return tilde_number{k_pgdn, 0};
    case 11: case 12: case 13: case 14: case 15: return tilde_number{k_f1 + (number - 11), 0};
    case 17: case 18: case 19: case 20: case 21: return tilde_number{k_f6 + (number - 17), 0};
    case 23: case 24: return tilde_number{k_f11 + (number - 23), 0};
    case 25: case 26: return tilde_number{k_f3 + (number - 25), mod_shift};
    case 28: case 29: return tilde_number{k_f5 + (number - 28), mod_shift};
    case 31: case 32: case 33: case 34: return tilde_number{k_f7 + (number - 31), mod_shift};
    default: return std::nullopt;
    }
}

pc_key tilde_key(int number, int mods)
{
    std::optional<tilde_number> key = tilde_key_number(number);
    if (!key)
        return key_other;
    return special_key(key->which, mods | key->mods);
}

// The key that a letter ends: cursor keys, Home, End and F1-F4.
int letter_special(int final)
{
    switch (final) {
    case 'A': return k_up;
    case 'B': return k_down;
    case 'C': return k_right;
    case 'D': return k_left;
    case 'H': return k_home;
    case 'F': return k_end;
    case 'P': return k_f1;
    case 'Q': return k_f2;
    case 'R': return k_f3;
    case 'S': return k_f4;
    default: return -1;
    }
}

struct sequence_numbers {
    int first = 1;
    int modifier = 1;
    bool private_marker = false;
};

sequence_numbers parse_numbers(std::string_view params)
{
    sequence_numbers n;
    if (!params.empty() && (params[0] < '0' || params[0] > ';'))
        n.private_marker = true;
    int values[2] = {-1, -1};
    int index = 0;
    for (char ch : params) {
        if (ch == ';') {
            if (++index > 1)
                break;
        } else if (ch >= '0' && ch <= '9') {
            values[index] = std::min((values[index] < 0 ? 0 : values[index]) * 10 + (ch - '0'), 1000);
        }
    }
    if (values[0] >= 0)
        n.first = values[0];
    if (values[1] >= 0)
        n.modifier = values[1];
    return n;
}

// ESC [ params final. mods come from an ESC typed before the sequence.
pc_key csi_key(std::string_view params, char final, int mods)
{
    sequence_numbers n = parse_numbers(params);
    if (n.private_marker)
        return key_other;
    mods |= xterm_modifiers(n.modifier);
    int letter = letter_special(final);
    if (letter >= 0)
        return special_key(letter, mods);
    switch (final) {
    case 'Z': return key_shift_tab;
    case '~': return tilde_key(n.first, mods);
    case '^': return tilde_key(n.first, mods | mod_ctrl);              // rxvt
    case '$': return tilde_key(n.first, mods | mod_shift);             // rxvt
    case '@': return tilde_key(n.first, mods | mod_ctrl | mod_shift);  // rxvt
    case 'a': return special_key(k_up, mods | mod_shift);              // rxvt's Shift with the arrows
    case 'b': return special_key(k_down, mods | mod_shift);
    case 'c': return special_key(k_right, mods | mod_shift);
    case 'd': return special_key(k_left, mods | mod_shift);
    default: return key_other;
    }
}

// ESC O params final: application-mode cursor keys, F1-F4 and the keypad.
pc_key ss3_key(std::string_view params, char final, int mods)
{
    sequence_numbers n = parse_numbers(params);
    // "ESC O 5 R" carries the modifier alone; "ESC O 1 ; 5 R" after a 1.
    mods |= xterm_modifiers(params.find(';') == std::string_view::npos && !params.empty() ? n.first : n.modifier);
    int letter = letter_special(final);
    if (letter >= 0)
        return special_key(letter, mods);
    if (final == 'M')  // the keypad's Enter
        return key_enter;
    if (final >= 'j' && final <= 'y')  // the keypad in application mode
        return char_key("*+,-./0123456789"[final - 'j']);
    if (final >= 'a' && final <= 'd')  // rxvt's Ctrl with the arrows
        return special_key(static_cast<int>("\0\1\3\2"[final - 'a']), mods | mod_ctrl);
    return key_other;
}

// How many bytes make one key, and which; used 0 means more bytes are needed.
struct step {
    std::size_t used = 0;
    pc_key key;
};

constexpr step need_more{};

bool is_final(unsigned char c, bool have_params)
{
    // rxvt ends its Shift forms with '$', an intermediate byte elsewhere.
    return (c >= 0x40 && c <= 0x7E) || (c == '$' && have_params);
}

// A sequence whose two-byte introducer ESC [ or ESC O starts b. A byte that
// cannot be part of it breaks it off and is a key of its own.
step sequence_key(std::string_view b, bool at_end, int mods)
{
    constexpr std::size_t max_params = 32;
    std::size_t i = 2;
    for (; i < b.size() && i - 2 < max_params; ++i) {
        unsigned char c = static_cast<unsigned char>(b[i]);
        std::string_view params = b.substr(2, i - 2);
        if (is_final(c, !params.empty()))
            return {i + 1, b[1] == '[' ? csi_key(params, static_cast<char>(c), mods)
                                       : ss3_key(params, static_cast<char>(c), mods)};
        if (c < 0x20 || c > 0x3F)
            return {i, key_other};
    }
    if (i - 2 >= max_params || at_end)
        return {i, key_other};
    return need_more;
}

// ESC [ or ESC O at the start of b, mods from an ESC before it. Alone at
// the time-out they were Alt with '[' or 'O'.
step introduced_key(std::string_view b, bool at_end, int mods)
{
    if (b.size() < 3)
        return at_end ? step{2, alt_key(b[1])} : need_more;
    if (b[1] == '[' && b[2] == '[') {  // the Linux console's F1-F5: ESC [ [ A..E
        if (b.size() < 4)
            return at_end ? step{3, key_other} : need_more;
        if (b[3] >= 'A' && b[3] <= 'E')
            return {4, special_key(k_f1 + (b[3] - 'A'), mods)};
        return {3, key_other};
    }
    return sequence_key(b, at_end, mods);
}

// The bytes of one character beyond ASCII. In UTF-8 its lead byte tells its
// length; a byte that cannot follow ends it early and is a key of its own.
step beyond_ascii(std::string_view b, bool at_end, bool utf8)
{
    unsigned char lead = static_cast<unsigned char>(b[0]);
    std::size_t length = 1;
    if (utf8 && lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (utf8 && lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (utf8 && lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= b.size())
            return at_end ? step{i, key_other} : need_more;
        unsigned char c = static_cast<unsigned char>(b[i]);
        // The second byte's range is narrower after E0, ED, F0 and F4.
        unsigned char low = 0x80, high = 0xBF;
        if (i == 1 && lead == 0xE0)
            low = 0xA0;
        if (i == 1 && lead == 0xED)
            high = 0x9F;
        if (i == 1 && lead == 0xF0)
            low = 0x90;
        if (i == 1 && lead == 0xF4)
            high = 0x8F;
        if (c < low || c > high)
            return {i, key_other};
    }
    return {length, key_other};
}

// ESC at the start of b: Esc itself, Alt with a key, or an escape sequence.
step escape_key(std::string_view b, bool at_end, bool utf8)
{
    if (b.size() < 2)
        return at_end ? step{1, key_esc} : need_more;
    unsigned char next = static_cast<unsigned char>(b[1]);
    if (next == '[' || next == 'O')
        return introduced_key(b, at_end, 0);
    if (next == 27) {
        // Alt with a key that sends a sequence (rxvt: ESC ESC [ A), or two
        // Escs, the second a key of its own.
        if (b.size() < 3 || (b.size() < 4 && (b[2] == '[' || b[2] == 'O')))
            return at_end ? step{1, key_esc} : need_more;
        if (b[2] != '[' && b[2] != 'O')
            return {1, key_esc};
        step inner = introduced_key(b.substr(1), at_end, mod_alt);
        return inner.used == 0 ? need_more : step{inner.used + 1, inner.key};
    }
    if (next >= 0x80) {  // Alt with a character the PC has no code for
        step inner = beyond_ascii(b.substr(1), at_end, utf8);
        return inner.used == 0 ? need_more : step{inner.used + 1, key_other};
    }
    if (next == '\t')  // the Linux console's Shift-Tab
        return {2, key_shift_tab};
    return {2, alt_key(static_cast<char>(next))};
}

step next_key(std::string_view b, bool at_end, bool utf8)
{
    unsigned char c = static_cast<unsigned char>(b[0]);
    if (c == 27)
        return escape_key(b, at_end, utf8);
    if (c >= 0x80)
        return beyond_ascii(b, at_end, utf8);
    return {1, char_key(static_cast<char>(c))};
}

std::vector<pc_key> decode(key_decoder& decoder, bool at_end)
{
    std::vector<pc_key> keys;
    std::size_t done = 0;
    std::string_view rest = decoder.pending;
    while (done < rest.size()) {
        step s = next_key(rest.substr(done), at_end, decoder.utf8);
        if (s.used == 0)
            break;
        keys.push_back(s.key);
        done += s.used;
    }
    decoder.pending.erase(0, done);
    return keys;
}

}  // namespace

std::vector<dos::pc_key> feed_bytes(key_decoder& decoder, std::string_view bytes)
{
    decoder.pending.append(bytes);
    return decode(decoder, false);
}

std::vector<dos::pc_key> flush_pending(key_decoder& decoder)
{
    return decode(decoder, true);
}

}  // namespace host
