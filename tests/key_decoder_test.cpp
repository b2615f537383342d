// The key decoder: the bytes real terminals send, as infocmp lists them for
// xterm, xterm-xfree86, rxvt, rxvt-unicode, linux, screen, tmux and vt100
// and as tmux 3.3a sends them for its keys, turned into PC keys.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/key_decoder.h"
#include "pc/console/pc_keys.h"

namespace dos {

void PrintTo(const pc_key& k, std::ostream* os)
{
    *os << "{" << int(k.ch) << ", " << int(k.scan) << "}";
}

}  // namespace dos

namespace {

using namespace dos;
using keys = std::vector<pc_key>;

constexpr pc_key ch(char c) { return char_key(c); }

struct sequence_case {
    const char* name;  // the terminal, then the key
    std::string bytes;
    keys expected;
    bool utf8 = false;
};

void PrintTo(const sequence_case& c, std::ostream* os)
{
    *os << c.name;
}

// Each is complete as it stands: its keys come without waiting for the
// time-out.
const sequence_case complete_cases[] = {
    // xterm, normal mode (keypad transmit is not turned on).
    {"XtermUp", "\x1b[A", {key_up}},
    {"XtermDown", "\x1b[B", {key_down}},
    {"XtermRight", "\x1b[C", {key_right}},
    {"XtermLeft", "\x1b[D", {key_left}},
    {"XtermHome", "\x1b[H", {key_home}},
    {"XtermEnd", "\x1b[F", {key_end}},
    {"XtermIns", "\x1b[2~", {key_ins}},
    {"XtermDel", "\x1b[3~", {key_del}},
    {"XtermPgUp", "\x1b[5~", {key_pgup}},
    {"XtermPgDn", "\x1b[6~", {key_pgdn}},
    // xterm, application mode (terminfo's kcuu1, khome, kend).
    {"XtermAppUp", "\x1bOA", {key_up}},
    {"XtermAppDown", "\x1bOB", {key_down}},
    {"XtermAppRight", "\x1bOC", {key_right}},
    {"XtermAppLeft", "\x1bOD", {key_left}},
    {"XtermAppHome", "\x1bOH", {key_home}},
    {"XtermAppEnd", "\x1bOF", {key_end}},
    {"XtermKeypadEnter", "\x1bOM", {key_enter}},
    // xterm's function keys, plain and with modifiers (kf1..kf60, kUP5 ...).
    {"XtermF1", "\x1bOP", {key_f1}},
    {"XtermF2", "\x1bOQ", {key_f2}},
    {"XtermF3", "\x1bOR", {key_f3}},
    {"XtermF4", "\x1bOS", {key_f4}},
    {"XtermF5", "\x1b[15~", {key_f5}},
    {"XtermF6", "\x1b[17~", {key_f6}},
    {"XtermF7", "\x1b[18~", {key_f7}},
    {"XtermF8", "\x1b[19~", {key_f8}},
    {"XtermF9", "\x1b[20~", {key_f9}},
    {"XtermF10", "\x1b[21~", {key_f10}},
    {"XtermF11", "\x1b[23~", {key_f11}},
    {"XtermF12", "\x1b[24~", {key_f12}},
    {"XtermShiftF1", "\x1b[1;2P", {key_shift_f1}},
    {"XtermShiftF4", "\x1b[1;2S", {key_shift_f4}},
    {"XtermShiftF5", "\x1b[15;2~", {key_shift_f5}},
    {"XtermShiftF12", "\x1b[24;2~", {key_shift_f12}},
    {"XtermCtrlF1", "\x1b[1;5P", {key_ctrl_f1}},
    {"XtermCtrlF3", "\x1b[1;5R", {key_ctrl_f3}},
    {"XtermCtrlF4", "\x1b[1;5S", {key_ctrl_f4}},
    {"XtermCtrlF5", "\x1b[15;5~", {key_ctrl_f5}},
    {"XtermCtrlF10", "\x1b[21;5~", {key_ctrl_f10}},
    {"XtermCtrlF12", "\x1b[24;5~", {key_ctrl_f12}},
    {"XtermAltF1", "\x1b[1;3P", {key_alt_f1}},
    {"XtermAltF4", "\x1b[1;3S", {key_alt_f4}},
    {"XtermAltF9", "\x1b[20;3~", {key_alt_f9}},
    {"XtermAltF12", "\x1b[24;3~", {key_alt_f12}},
    // The PC has no code for Ctrl with Shift: Ctrl counts, as Alt before it.
    {"XtermCtrlShiftF3", "\x1b[1;6R", {key_ctrl_f3}},
    {"XtermCtrlAltF4", "\x1b[1;7S", {key_alt_f4}},
    {"XtermMetaF1", "\x1b[1;9P", {key_alt_f1}},
    {"XtermShiftUp", "\x1b[1;2A", {key_up}},
    {"XtermCtrlUp", "\x1b[1;5A", {key_ctrl_up}},
    {"XtermAltUp", "\x1b[1;3A", {key_alt_up}},
    {"XtermCtrlLeft", "\x1b[1;5D", {key_ctrl_left}},
    {"XtermShiftHome", "\x1b[1;2H", {key_home}},
    {"XtermCtrlEnd", "\x1b[1;5F", {key_ctrl_end}},
    {"XtermCtrlPgUp", "\x1b[5;5~", {key_ctrl_pgup}},
    {"XtermAltDel", "\x1b[3;3~", {key_alt_del}},
    {"XtermShiftTab", "\x1b[Z", {key_shift_tab}},
    {"XtermBackspace", "\x7f", {key_backspace}},
    // XFree86 xterm's function keys carry the modifier alone after ESC O.
    {"XfreeShiftF1", "\x1bO2P", {key_shift_f1}},
    {"XfreeCtrlF3", "\x1bO5R", {key_ctrl_f3}},

    // rxvt and rxvt-unicode.
    {"RxvtUp", "\x1b[A", {key_up}},
    {"RxvtAppUp", "\x1bOA", {key_up}},
    {"RxvtHome", "\x1b[7~", {key_home}},
    {"RxvtEnd", "\x1b[8~", {key_end}},
    {"RxvtF1", "\x1b[11~", {key_f1}},
    {"RxvtF2", "\x1b[12~", {key_f2}},
    {"RxvtF3", "\x1b[13~", {key_f3}},
    {"RxvtF4", "\x1b[14~", {key_f4}},
    {"RxvtF5", "\x1b[15~", {key_f5}},
    {"RxvtShiftUp", "\x1b[a", {key_up}},
    {"RxvtShiftLeft", "\x1b[d", {key_left}},
    {"RxvtCtrlUp", "\x1bOa", {key_ctrl_up}},
    {"RxvtCtrlDown", "\x1bOb", {key_ctrl_down}},
    {"RxvtCtrlRight", "\x1bOc", {key_ctrl_right}},
    {"RxvtCtrlLeft", "\x1bOd", {key_ctrl_left}},
    {"RxvtShiftHome", "\x1b[7$", {key_home}},
    {"RxvtCtrlHome", "\x1b[7^", {key_ctrl_home}},
    {"RxvtCtrlEnd", "\x1b[8^", {key_ctrl_end}},
    {"RxvtCtrlIns", "\x1b[2^", {key_ctrl_ins}},
    {"RxvtCtrlDel", "\x1b[3^", {key_ctrl_del}},
    {"RxvtCtrlShiftDel", "\x1b[3@", {key_ctrl_del}},
    // Shift-F1 and Shift-F2 are F11 and F12; Shift-F3 on are the VT220's F13..F20.
    {"RxvtShiftF3", "\x1b[25~", {key_shift_f3}},
    {"RxvtShiftF4", "\x1b[26~", {key_shift_f4}},
    {"RxvtShiftF5", "\x1b[28~", {key_shift_f5}},
    {"RxvtShiftF6", "\x1b[29~", {key_shift_f6}},
    {"RxvtShiftF7", "\x1b[31~", {key_shift_f7}},
    {"RxvtShiftF10", "\x1b[34~", {key_shift_f10}},
    {"RxvtShiftF11", "\x1b[23$", {key_shift_f11}},
    {"RxvtShiftF12", "\x1b[24$", {key_shift_f12}},
    {"RxvtCtrlF1", "\x1b[11^", {key_ctrl_f1}},
    {"RxvtCtrlF3", "\x1b[13^", {key_ctrl_f3}},
    {"RxvtCtrlF4", "\x1b[14^", {key_ctrl_f4}},
    {"RxvtCtrlF12", "\x1b[24^", {key_ctrl_f12}},
    {"RxvtCtrlShiftF3", "\x1b[25^", {key_ctrl_f3}},
    {"RxvtCtrlShiftF11", "\x1b[23@", {key_ctrl_f11}},
    // Alt (Meta) as ESC before the key's own sequence.
    {"RxvtAltUp", "\x1b\x1b[A", {key_alt_up}},
    {"RxvtAltF1", "\x1b\x1b[11~", {key_alt_f1}},
    {"RxvtAltAppF1", "\x1b\x1bOP", {key_alt_f1}},
    {"RxvtAltCtrlUp", "\x1b\x1bOa", {key_alt_up}},

    // The Linux console.
    {"LinuxUp", "\x1b[A", {key_up}},
    {"LinuxHome", "\x1b[1~", {key_home}},
    {"LinuxEnd", "\x1b[4~", {key_end}},
    {"LinuxIns", "\x1b[2~", {key_ins}},
    {"LinuxDel", "\x1b[3~", {key_del}},
    {"LinuxPgUp", "\x1b[5~", {key_pgup}},
    {"LinuxPgDn", "\x1b[6~", {key_pgdn}},
    {"LinuxF1", "\x1b[[A", {key_f1}},
    {"LinuxF2", "\x1b[[B", {key_f2}},
    {"LinuxF3", "\x1b[[C", {key_f3}},
    {"LinuxF4", "\x1b[[D", {key_f4}},
    {"LinuxF5", "\x1b[[E", {key_f5}},
    {"LinuxF6", "\x1b[17~", {key_f6}},
    {"LinuxF12", "\x1b[24~", {key_f12}},
    {"LinuxShiftF3", "\x1b[25~", {key_shift_f3}},
    {"LinuxShiftF8", "\x1b[32~", {key_shift_f8}},
    {"LinuxShiftTab", "\x1b\t", {key_shift_tab}},
    {"LinuxAltF1", "\x1b\x1b[[A", {key_alt_f1}},
    {"LinuxKeypadFive", "\x1b[G", {key_other}},

    // GNU screen.
    {"ScreenAppUp", "\x1bOA", {key_up}},
    {"ScreenUp", "\x1b[A", {key_up}},
    {"ScreenHome", "\x1b[1~", {key_home}},
    {"ScreenEnd", "\x1b[4~", {key_end}},
    {"ScreenF1", "\x1bOP", {key_f1}},
    {"ScreenF5", "\x1b[15~", {key_f5}},
    {"ScreenF12", "\x1b[24~", {key_f12}},
    {"ScreenShiftTab", "\x1b[Z", {key_shift_tab}},

    // tmux, as its send-keys sends them into a pane.
    {"TmuxUp", "\x1b[A", {key_up}},
    {"TmuxAppUp", "\x1bOA", {key_up}},
    {"TmuxHome", "\x1b[1~", {key_home}},
    {"TmuxEnd", "\x1b[4~", {key_end}},
    {"TmuxPgDn", "\x1b[6~", {key_pgdn}},
    {"TmuxCtrlF3", "\x1b[1;5R", {key_ctrl_f3}},
    {"TmuxCtrlF4", "\x1b[1;5S", {key_ctrl_f4}},
    {"TmuxShiftF5", "\x1b[15;2~", {key_shift_f5}},
    {"TmuxAltF1", "\x1b[1;3P", {key_alt_f1}},
    {"TmuxCtrlHome", "\x1b[1;5H", {key_ctrl_home}},
    {"TmuxCtrlIns", "\x1b[2;5~", {key_ctrl_ins}},
    {"TmuxAltBackspace", "\x1b\x7f", {key_alt_backspace}},
    {"TmuxAltEnter", "\x1b\r", {key_alt_enter}},
    {"TmuxKeypadEnter", "\n", {key_enter}},
    {"TmuxAppKeypadFive", "\x1bOu", {ch('5')}},
    {"TmuxAppKeypadOne", "\x1bOq", {ch('1')}},
    {"TmuxAppKeypadSlash", "\x1bOo", {ch('/')}},
    {"TmuxAppKeypadStar", "\x1bOj", {ch('*')}},
    {"TmuxAppKeypadEnter", "\x1bOM", {key_enter}},

    // VT100: PF1-PF4 are F1-F4; the keypad keys terminfo names kf5-kf10
    // stay keypad keys (ESC O t is the 4).
    {"Vt100AppUp", "\x1bOA", {key_up}},
    {"Vt100Up", "\x1b[A", {key_up}},
    {"Vt100F1", "\x1bOP", {key_f1}},
    {"Vt100F4", "\x1bOS", {key_f4}},
    {"Vt100KeypadFour", "\x1bOt", {ch('4')}},
    {"Vt100Backspace", "\b", {key_backspace}},

    // Plain keys.
    {"Enter", "\r", {key_enter}},
    {"LineFeedAsEnter", "\n", {key_enter}},
    {"Tab", "\t", {key_tab}},
    {"Space", " ", {key_space}},
    {"LetterA", "a", {{'a', 30}}},
    {"CapitalA", "A", {{'A', 30}}},
    {"Digit", "7", {{'7', 8}}},
    {"Tilde", "~", {{'~', 41}}},
    {"CtrlA", "\x01", {{1, 30}}},
    {"CtrlAt", std::string(1, '\0'), {key_ctrl_2}},
    {"AltX", "\x1bx", {{0, 45}}},
    {"AltShiftX", "\x1bX", {{0, 45}}},
    {"AltOne", "\x1b" "1", {{0, 120}}},
    {"AltZero", "\x1b" "0", {{0, 129}}},
    {"EscThenEsc", "\x1b\x1bx", {key_esc, {0, 45}}},

    // Sequences of no PC key: one key the PC has no code for, then what
    // broke them off.
    {"UnknownTilde", "\x1b[99~", {key_other}},
    {"PrivateReply", "\x1b[?1;2c", {key_other}},
    {"BrokenOffByEsc", "\x1b[1;5\x1b[A", {key_other, key_up}},
    {"BrokenOffByControl", "\x1b[1\r", {key_other, key_enter}},

    // Characters beyond ASCII: one key the PC has no code for each,
    // whatever their length in UTF-8; single bytes in another locale.
    {"Utf8TwoBytes", "\xc3\xa9", {key_other}, true},
    {"Utf8ThreeBytes", "\xe2\x82\xac", {key_other}, true},
    {"Utf8FourBytes", "\xf0\x9f\x98\x80", {key_other}, true},
    {"Utf8BetweenLetters", "a\xc3\xa9z", {ch('a'), key_other, ch('z')}, true},
    {"Utf8AfterAlt", "\x1b\xc3\xa9", {key_other}, true},
    {"Utf8BrokenOff", "\xc3x", {key_other, ch('x')}, true},
    {"Utf8StrayContinuation", "\xa9x", {key_other, ch('x')}, true},
    {"Utf8OverlongLead", "\xc0\xafx", {key_other, key_other, ch('x')}, true},
    {"Utf8SurrogateRefused", "\xed\xa0x", {key_other, key_other, ch('x')}, true},
    {"SingleBytes", "\xc3\xa9", {key_other, key_other}},
    {"SingleByteAfterAlt", "\x1b\xe9x", {key_other, ch('x')}},
};

std::string case_name(const testing::TestParamInfo<sequence_case>& info)
{
    return info.param.name;
}

keys feed(host::key_decoder& d, std::string_view bytes)
{
    return host::feed_bytes(d, bytes);
}

keys joined(keys a, const keys& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class TerminalSequences : public testing::TestWithParam<sequence_case> {};

INSTANTIATE_TEST_SUITE_P(KeyDecoder, TerminalSequences, testing::ValuesIn(complete_cases), case_name);

// The keys come at once, and the same however the bytes are cut into reads.
TEST_P(TerminalSequences, GiveTheirPcKeysWholeSplitOrByteByByte)
{
    const std::string& bytes = GetParam().bytes;
    host::key_decoder whole{GetParam().utf8, {}};
    EXPECT_EQ(feed(whole, bytes), GetParam().expected);
    EXPECT_EQ(whole.pending, "");
    EXPECT_EQ(host::flush_pending(whole), keys{});

    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
        host::key_decoder d{GetParam().utf8, {}};
        keys first = feed(d, bytes.substr(0, cut));
        keys second = feed(d, bytes.substr(cut));
        EXPECT_EQ(joined(first, second), GetParam().expected) << "split after byte " << cut;
        EXPECT_EQ(d.pending, "");
    }

    host::key_decoder single{GetParam().utf8, {}};
    keys got;
    for (char c : bytes)
        got = joined(got, feed(single, std::string_view(&c, 1)));
    EXPECT_EQ(got, GetParam().expected) << "byte by byte";
}

// Two keys in one read: each decodes as it would alone.
TEST(KeyDecoder, EveryTwoKeysInOneFeedDecodeAsEachAlone)
{
    for (const sequence_case& a : complete_cases) {
        for (const sequence_case& b : complete_cases) {
            if (a.utf8 != b.utf8)
                continue;
            host::key_decoder d{a.utf8, {}};
            EXPECT_EQ(feed(d, a.bytes + b.bytes), joined(a.expected, b.expected)) << a.name << " + " << b.name;
        }
    }
}

struct time_out_case {
    const char* name;
    std::string bytes;
    keys before;  // what the bytes give at once
    keys after;   // what the time-out then makes of the rest
    bool utf8 = false;
};

// A key that may go on waits for the time-out; then it is what came.
const time_out_case time_out_cases[] = {
    {"LoneEscIsEsc", "\x1b", {}, {key_esc}},
    {"TwoEscsAreTwoEscs", "\x1b\x1b", {}, {key_esc, key_esc}},
    {"EscAfterALetter", "x\x1b", {ch('x')}, {key_esc}},
    {"EscBracketAloneIsAltBracket", "\x1b[", {}, {{0, 26}}},
    {"EscOAloneIsAltO", "\x1bO", {}, {{0, 24}}},
    {"EscEscBracketIsEscThenAltBracket", "\x1b\x1b[", {}, {key_esc, {0, 26}}},
    {"BrokenOffSequence", "\x1b[1;5", {}, {key_other}},
    {"BrokenOffLinuxFunctionKey", "\x1b[[", {}, {key_other}},
    {"BrokenOffAltSequence", "\x1b\x1b[1;", {}, {key_other}},
    {"BrokenOffUtf8", "\xe2\x82", {}, {key_other}, true},
    {"BrokenOffUtf8AfterAlt", "\x1b\xc3", {}, {key_other}, true},
};

TEST(KeyDecoder, PendingBytesBecomeKeysAtTheTimeOut)
{
    for (const time_out_case& c : time_out_cases) {
        host::key_decoder d{c.utf8, {}};
        EXPECT_EQ(feed(d, c.bytes), c.before) << c.name;
        EXPECT_NE(d.pending, "") << c.name;
        EXPECT_EQ(host::flush_pending(d), c.after) << c.name;
        EXPECT_EQ(d.pending, "") << c.name;
    }
}

// The rest of a sequence that comes before the time-out completes it.
TEST(KeyDecoder, TheRestOfASequenceCompletesItBeforeTheTimeOut)
{
    host::key_decoder d;
    EXPECT_EQ(feed(d, "\x1b"), keys{});
    EXPECT_EQ(feed(d, "[1;"), keys{});
    EXPECT_EQ(feed(d, "5R"), keys{key_ctrl_f3});
    EXPECT_EQ(feed(d, "\x1b"), keys{});
    EXPECT_EQ(feed(d, "x"), (keys{{0, 45}}));
    host::key_decoder u{true, {}};
    EXPECT_EQ(feed(u, "\xf0\x9f"), keys{});
    EXPECT_EQ(feed(u, "\x98"), keys{});
    EXPECT_EQ(feed(u, "\x80\x1b[A"), (keys{key_other, key_up}));
}

}  // namespace
