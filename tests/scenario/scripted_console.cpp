// The installer with a key script in place of the terminal, for the scenario
// tests: it logs the screen at every key wait and at the end, with the exit
// status, COMSPEC and the current drive, so a test sees what a user saw;
// and what each diskette change put in the drive.
//
// Usage: install_scripted KEYS-FILE LOG-FILE [FAIL-FILE-OPERATION [FULL-DRIVES [KILL-AT-OPERATION]]]
// The operations count host file operations from the start of the run (0:
// none); FULL-DRIVES are the letters of drives whose disks have no room left
// ("-" for none); at KILL-AT-OPERATION the process kills itself with SIGKILL,
// just before that operation, as a power cut or kill -9 would end it.
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pc/dos_services.h"
#include "pc/console/pc_keys.h"
#include "installer/menu.h"

using namespace installer;

namespace {

// One step of the script: a key, or a host folder change made while the
// installer waits (a user's hand).
struct script_step {
    dos::pc_key key;
    std::string move_from, move_to;
};

std::vector<script_step> script;
std::size_t next_step = 0;
std::FILE* log_file = nullptr;
int beeps = 0;
// The last key handed out was one the PC keeps for itself: the program's
// wait goes on, and is not logged a second time.
bool wait_goes_on = false;

struct key_name {
    const char* name;
    dos::pc_key key;
};

const key_name key_names[] = {
    {"Esc", dos::key_esc},     {"Enter", dos::key_enter}, {"Tab", dos::key_tab},     {"BS", dos::key_backspace},
    {"Up", dos::key_up},       {"Down", dos::key_down},   {"Left", dos::key_left},   {"Right", dos::key_right},
    {"Home", dos::key_home},   {"End", dos::key_end},     {"PgUp", dos::key_pgup},   {"PgDn", dos::key_pgdn},
    {"Ins", dos::key_ins},     {"Del", dos::key_del},     {"F1", dos::key_f1},       {"F2", dos::key_f2},
    {"F3", dos::key_f3},       {"F4", dos::key_f4},       {"F5", dos::key_f5},       {"F6", dos::key_f6},
    {"F7", dos::key_f7},       {"F8", dos::key_f8},       {"F9", dos::key_f9},       {"F10", dos::key_f10},
    {"F11", dos::key_f11},     {"F12", dos::key_f12},     {"Other", dos::key_other}, {"lt", {'<', 0}},
    // The emulated PC's diskette swap keys, as a user presses them: Ctrl-F3
    // and Ctrl-F4 (F3 and F4 above are the other pair).
    {"SwapA", dos::key_ctrl_f3}, {"SwapB", dos::key_ctrl_f4},
};


bool parse_name(const std::string& name, script_step& step)
{
    if (name.rfind("Move:", 0) == 0 && name.find('|') != std::string::npos) {
        step.move_from = name.substr(5, name.find('|') - 5);
        step.move_to = name.substr(name.find('|') + 1);
        return true;
    }
    if (name.size() == 4 && name.compare(0, 3, "Alt") == 0 && std::isalpha(static_cast<unsigned char>(name[3]))) {
        step.key = dos::alt_key(name[3]);
        return true;
    }
    for (const key_name& k : key_names)
        if (name == k.name) {
            step.key = k.key;
            return true;
        }
    return false;
}

bool parse_script(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        script_step step;
        if (text[i] == '<') {
            std::size_t close = text.find('>', i);
            if (close == std::string::npos || !parse_name(text.substr(i + 1, close - i - 1), step)) {
                std::fprintf(stderr, "bad key name in script at %zu\n", i);
                return false;
            }
            i = close;
        } else {
            step.key = {static_cast<std::uint8_t>(text[i]), 0};
        }
        script.push_back(step);
    }
    return true;
}

// Each row as two hex digits a cell and a line end, made by hand: a
// formatted print per cell took half the time of a short installation.
void log_hex_rows(bool attributes)
{
    static const char digits[] = "0123456789abcdef";
    char line[dos::screen_columns * 2 + 1];
    for (const auto& row : dos::screen.cells) {
        char* at = line;
        for (const dos::cell& c : row) {
            std::uint8_t v = attributes ? c.attr : c.ch;
            *at++ = digits[v >> 4];
            *at++ = digits[v & 0xF];
        }
        *at++ = '\n';
        std::fwrite(line, 1, sizeof line, log_file);
    }
}

void log_screen(const char* kind)
{
    std::fprintf(log_file, "SCREEN %s %d %d %d %d %s\n", kind, beeps, dos::screen.cursor_column, dos::screen.cursor_row,
                 dos::file_operations(), dos::get_environment("COMSPEC").c_str());
    log_hex_rows(false);
    log_hex_rows(true);
    std::fflush(log_file);
}

bool scripted_key(dos::pc_key& key)
{
    if (!wait_goes_on)
        log_screen("wait");
    while (next_step < script.size()) {
        const script_step& step = script[next_step++];
        if (!step.move_from.empty()) {
            std::error_code ec;
            std::filesystem::rename(step.move_from, step.move_to, ec);
        } else {
            key = step.key;
            wait_goes_on = dos::swap_key_drive(key) >= 0;
            return true;
        }
    }
    std::fprintf(log_file, "OUT_OF_KEYS\n");
    return false;
}

// Kills the process just before the n-th write or sync of an image or its
// journal, for the tests that cut a run short there.
int image_writes_before_kill = 0;

void kill_at_image_write()
{
    if (--image_writes_before_kill == 0)
        raise(SIGKILL);
}

void count_beep()
{
    ++beeps;
}

void log_diskette_change(int drive)
{
    std::fprintf(log_file, "CHANGE %s\n", dos::diskette_change_text(drive).c_str());
}

void log_end(int status)
{
    log_screen("final");
    std::fprintf(log_file, "COMSPEC %s\n", dos::get_environment("COMSPEC").c_str());
    std::fprintf(log_file, "DRIVE %c\n", dos::drive_letter(dos::current_drive()));
    std::fprintf(log_file, "STATUS %d\n", status);
    const std::string& out = dos::standard_output_record();
    std::fprintf(log_file, "STDOUT %zu\n", out.size());
    std::fwrite(out.data(), 1, out.size(), log_file);
    std::string note = dos::closing_note();
    std::fprintf(log_file, "\nNOTE %zu\n", note.size());
    std::fwrite(note.data(), 1, note.size(), log_file);
    std::fclose(log_file);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s KEYS-FILE LOG-FILE [FAIL-FILE-OPERATION [FULL-DRIVES [KILL-AT-OPERATION]]]\n",
                     argv[0]);
        return 2;
    }
    std::ifstream keys(argv[1], std::ios::binary);
    if (!keys || !parse_script(std::string(std::istreambuf_iterator<char>(keys), {})))
        return 2;
    log_file = std::fopen(argv[2], "w");
    if (!log_file)
        return 2;

    if (const char* n = std::getenv("SCRIPTED_KILL_AT_IMAGE_WRITE")) {
        image_writes_before_kill = std::atoi(n);
        dos::on_image_write(kill_at_image_write);
    }
    // The run's log, as --log keeps it, for the undo of a run cut short.
    const char* run_log = std::getenv("SCRIPTED_RUN_LOG");
    if (run_log && !dos::open_log(run_log).empty())
        return 2;
    dos::boot_pc();
    if (run_log)
        dos::log_start("scripted", "from a key script");
    if (std::getenv("SCRIPTED_NAMED_TEMPORARIES"))
        dos::name_every_temporary();
    dos::install_console_backend({scripted_key, nullptr, count_beep, log_end, true, log_diskette_change});
    // The argument counts host file operations from the start of the run.
    if (argc > 3 && std::atoi(argv[3]) > 0)
        dos::fail_file_operation(std::atoi(argv[3]) - dos::file_operations());
    for (const char* d = argc > 4 ? argv[4] : ""; *d; ++d)
        dos::fill_disk(dos::drive_number(*d));
    if (argc > 5 && std::atoi(argv[5]) > 0)
        dos::at_file_operation(std::atoi(argv[5]) - dos::file_operations(), [] { raise(SIGKILL); });
    run_install_menu();
}
