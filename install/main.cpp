// The program entry: its few options, then the terminal (or, replaying an
// answer file, none), the emulated PC and the install menu.
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "host/terminal.h"
#include "installer/answers.h"
#include "installer/emulator_lines.h"
#include "installer/menu.h"
#include "installer/undo.h"
#include "pc/console/program_end.h"
#include "pc/log/log.h"

#ifndef INSTALL_VERSION
#define INSTALL_VERSION "unknown"
#endif

namespace fs = std::filesystem;

namespace {

// What cannot go on once the PC runs (memory ran out, say) still ends the
// program the normal way, so that the console is given back as it was found
// and the images are written back; the line waits for the terminal to go.
[[noreturn]] void end_after_failure(const std::string& message)
{
    dos::log_entry("failure: " + message);
    dos::tell_standard_error("install: " + message);
    dos::end_program(1);
}

// ===================================================================
// Options
// ===================================================================

// Exit status of a command line the program does not take.
constexpr int wrong_arguments = 2;
// What an option's run returns when the program is to go on and install.
constexpr int go_on = -1;

int show_usage(const char*);
int show_version(const char*);

// How the run goes, as the options set it.
struct run_mode {
    std::string answers;  // the answer file; empty: the terminal's keys
    std::string record;   // where to record the answers given; empty: nowhere
    std::string log;      // the log; empty: none
    std::string dosbox;   // a DOSBox configuration the drives come from; empty: none
    std::string box86;    // an 86Box machine's 86box.cfg the drives come from; empty: none
    bool check = false;   // change nothing, tell what would change
    std::string undo;     // the log of the run to take back; empty: none
};

run_mode mode;

int take_answers(const char* file) { mode.answers = file; return go_on; }
int take_record(const char* file) { mode.record = file; return go_on; }
int take_log(const char* file) { mode.log = file; return go_on; }
int take_dosbox(const char* file) { mode.dosbox = file; return go_on; }
int take_86box(const char* file) { mode.box86 = file; return go_on; }
int take_check(const char*) { mode.check = true; return go_on; }
int take_undo(const char* file) { mode.undo = file; return go_on; }

// The options, one row each: what the usage text lists and what runs. run
// gets the option's value (nullptr for an option without one) and returns
// the exit status to end with, or go_on.
struct option_row {
    const char* short_name;  // nullptr: none
    const char* long_name;
    const char* value_name;  // "FILE" for an option that takes a value; nullptr: none
    const char* help;
    int (*run)(const char* value);
};

const option_row options[] = {
    {"-h", "--help", nullptr, "show this text and end", show_usage},
    {nullptr, "--version", nullptr, "show the version and end", show_version},
    {nullptr, "--record", "FILE", "install at the terminal, the answers given into FILE", take_record},
    {nullptr, "--answers", "FILE", "install with no terminal, answers from FILE (-: stdin)", take_answers},
    {nullptr, "--log", "FILE", "append a log of the run to FILE", take_log},
    {nullptr, "--dosbox-conf", "FILE", "the drives of a DOSBox configuration's [autoexec] lines", take_dosbox},
    {nullptr, "--86box-cfg", "FILE", "the floppy and hard-disk images of an 86Box machine", take_86box},
    {nullptr, "--check", nullptr, "change nothing; tell what would change", take_check},
    {nullptr, "--undo", "LOG", "take back the installation that --log logged in LOG", take_undo},
};

// The row of an argument, and its value when given as --name=VALUE.
const option_row* find_option(std::string_view arg, std::string_view& value, bool& value_given)
{
    std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string_view::npos;
    std::string_view name = arg.substr(0, eq);
    value_given = eq != std::string_view::npos;
    value = value_given ? arg.substr(eq + 1) : std::string_view{};
    for (const option_row& o : options)
        if ((o.short_name && name == o.short_name) || name == o.long_name)
            return &o;
    return nullptr;
}

// The usage text, in sections; the options section comes from the table.
const char* const usage_head =
    "Usage: build/install [OPTION]... [--]\n"
    "\n"
    "Installs PRD, the DOS mailing-list application, from its distribution\n"
    "diskette: on a hard disk (A. Hard drive system), on two floppy diskettes\n"
    "(B. Two floppy system) or as a data diskette (C. Make a file disk). It runs\n"
    "full screen in this terminal (80 x 24 or more) on an emulated PC whose\n"
    "drives are host folders or FAT image files. When it ends it lists what it\n"
    "changed: each folder and file it made or replaced, with its DOS and its\n"
    "host name. An installation made once by hand can be recorded and repeated\n"
    "from its answer file on other PCs with no terminal at all.\n"
    "\n"
    "Run it by its path, as build/install in the source tree: a bare \"install\"\n"
    "is the system's own command, which this program is not.\n";

const char* const usage_body =
    "Drives (environment variables):\n"
    "  DOS_DRIVE_A ... DOS_DRIVE_J  the folder or image file that is drive A: ...\n"
    "                 J:, absolute or relative to the starting directory; for A:\n"
    "                 and B: a list separated by ':', one diskette each, the first\n"
    "                 in the drive. Without DOS_DRIVE_A, A: is the starting\n"
    "                 directory. A drive's folder or image may also be an .m3u\n"
    "                 list of images.\n"
    "  NO_COLOR       when set and not empty: the terminal's own colours\n"
    "  ESCDELAY       milliseconds that tell Esc from a key's sequence (25)\n"
    "\n"
    "Image files as drives:\n"
    "  diskettes      FAT12 images of 160K, 180K, 320K, 360K, 720K, 1.2M, 1.44M or\n"
    "                 2.88M, in any drive (mkfs.fat -C blank.img 1440 makes one)\n"
    "  hard disks     in C: to J: also: a bare FAT12, FAT16 or FAT32 volume; a disk\n"
    "                 with an MBR partition table, its first DOS partition the\n"
    "                 drive (disk.img@2: partition 2, of 1 to 4); a volume at a\n"
    "                 byte offset, as mtools names it (disk.img@@1M; K and M for\n"
    "                 KiB and MiB); a fixed-size VHD image\n"
    "\n"
    "Example, started in the folder of the distribution diskette, with this\n"
    "source tree in $HOME/src/install:\n"
    "  DOS_DRIVE_A=$PWD:$HOME/boot DOS_DRIVE_B=$HOME/blank1:$HOME/blank2 \\\n"
    "  DOS_DRIVE_C=$HOME/c-drive $HOME/src/install/build/install\n"
    "\n"
    "With --dosbox-conf or --86box-cfg the drives are the emulator's own: its MOUNT\n"
    "and IMGMOUNT lines (relative paths from the starting directory, as DOSBox\n"
    "takes them from its own), or its images (relative to the configuration's\n"
    "folder). A DOS_DRIVE_ variable still wins for its drive. After a complete\n"
    "installation the program tells the lines that start PRD in that emulator;\n"
    "it never changes the emulator's configuration.\n"
    "\n"
    "Once by hand, then again without a terminal (the answer file is plain text,\n"
    "one \"question = answer\" a line; its questions are in the manual page):\n"
    "  build/install --record answers.txt\n"
    "  build/install --answers answers.txt --log install.log\n"
    "\n"
    "What it would change, with nothing changed; then taking a run back:\n"
    "  build/install --answers answers.txt --check\n"
    "  build/install --undo install.log\n"
    "\n"
    "Keys:\n"
    "  A, B, C          choose at the menu\n"
    "  Esc              cancel, at the menu and at every screen that says so\n"
    "  F3 or Ctrl-F3    put the next diskette of A:'s list in drive A:\n"
    "  F4 or Ctrl-F4    put the next diskette of B:'s list in drive B:\n"
    "\n"
    "Exit status:\n"
    "  0        installation complete, or cancelled with Esc\n"
    "  1        installation not complete (files that did not arrive, a file that\n"
    "           could not be written, a drive that could not be selected), a log\n"
    "           or recording that could not be written to its end, no terminal\n"
    "           it can run on, or an answer file that does not answer a question\n"
    "           or gives an answer the question refuses\n"
    "  2        a wrong argument, a malformed answer file, or an answer file, log\n"
    "           or recording that cannot be opened or is no file for it (nothing\n"
    "           is changed then)\n"
    "  128+N    ended by signal N (130 after Ctrl-C)\n"
    "\n"
    "More in the manual page: man -l doc/install.1 (in the source tree).\n";

// One line of the options section: the names, then the help from its column.
std::string option_line(const std::string& names, const char* help)
{
    constexpr std::size_t help_column = 24;
    // A name too long for its column has its help on the next line.
    bool fits = names.size() + 2 < help_column;
    std::string gap = fits ? std::string(help_column - names.size() - 2, ' ') : "\n" + std::string(help_column, ' ');
    return "  " + names + gap + help + "\n";
}

std::string options_text()
{
    std::string text = "Options:\n";
    for (const option_row& o : options)
        text += option_line(std::string(o.short_name ? o.short_name : "  ") + (o.short_name ? ", " : "  ") +
                                o.long_name + (o.value_name ? std::string(" ") + o.value_name : ""),
                            o.help);
    return text + option_line("    --", "ends the options (the program takes no other arguments)");
}

int show_usage(const char*)
{
    std::string text = std::string(usage_head) + "\n" + options_text() + "\n" + usage_body;
    std::fputs(text.c_str(), stdout);
    return 0;
}

int show_version(const char*)
{
    std::printf("install (the PRD installer) %s\n", INSTALL_VERSION);
    return 0;
}

// Says in one line what is wrong with the command line.
int refuse(const std::string& what)
{
    std::fprintf(stderr, "install: %s (try build/install --help)\n", what.c_str());
    return wrong_arguments;
}

// Says in one line what is wrong with a file an option names.
int refuse_file(const std::string& what)
{
    std::fprintf(stderr, "install: %s\n", what.c_str());
    return wrong_arguments;
}

struct given_option {
    const option_row* row;
    std::string value;
};

// Reads the whole command line before anything runs: one wrong argument
// and nothing does. False (and the status) when it is refused.
bool parse_arguments(int argc, char** argv, std::vector<given_option>& given, int& status)
{
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--" && !options_ended) {
            options_ended = true;
            continue;
        }
        std::string_view value;
        bool value_given = false;
        const option_row* o = options_ended ? nullptr : find_option(arg, value, value_given);
        if (!o) {
            status = refuse(arg.size() > 1 && arg[0] == '-' && !options_ended
                                ? "unknown option " + std::string(arg)
                                : "takes no arguments but its options, not " + std::string(arg));
            return false;
        }
        if (!o->value_name && value_given) {
            status = refuse(std::string(o->long_name) + " takes no value");
            return false;
        }
        if (o->value_name && !value_given) {
            if (i + 1 >= argc) {
                status = refuse(std::string(o->long_name) + " needs a " + o->value_name);
                return false;
            }
            value = argv[++i];
        }
        if (o->value_name && value.empty()) {
            status = refuse(std::string(o->long_name) + " needs a " + o->value_name + ", not an empty name");
            return false;
        }
        given.push_back({o, std::string(value)});
    }
    return true;
}

// The same host file: the same name, or one file under two names.
bool same_file(const std::string& a, const std::string& b)
{
    std::error_code ec1, ec2;
    if (a == b || (fs::weakly_canonical(fs::absolute(a), ec1) == fs::weakly_canonical(fs::absolute(b), ec2) && !ec1 &&
                   !ec2))
        return true;
    struct stat sa {}, sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Reads the emulator configuration an option names into the PC's drives.
// Empty on success, else why not.
std::string read_emulator_config()
{
    if (mode.dosbox.empty() && mode.box86.empty())
        return {};
    std::error_code ec;
    const char* home = std::getenv("HOME");
    dos::path_bases bases{std::filesystem::current_path(ec).string(), home ? home : ""};
    dos::emulator_config config;
    bool dosbox = !mode.dosbox.empty();
    std::string wrong = dos::read_emulator_config(dosbox ? dos::emulator_kind::dosbox : dos::emulator_kind::the_86box,
                                                  dosbox ? mode.dosbox : mode.box86, bases, config);
    if (wrong.empty())
        installer::use_emulator_config(std::move(config));
    return wrong;
}

// Checks the files the options name, before anything is changed, each
// opened once: the answer file read whole, the emulator configuration
// read, the log opened (it is only appended to), the recording opened but
// not yet emptied, as the run may still be refused for its terminal. None
// may be another.
int prepare_files()
{
    if (!mode.undo.empty() && (!mode.answers.empty() || !mode.record.empty() || !mode.log.empty() ||
                               !mode.dosbox.empty() || !mode.box86.empty()))
        return refuse("--undo goes with --check alone: the drives and what to take back come from its log");
    if (!mode.undo.empty())
        return go_on;
    if (!mode.answers.empty() && !mode.record.empty())
        return refuse("--answers and --record do not go together: a replay asks nothing to record");
    if (!mode.log.empty() && !mode.record.empty() && same_file(mode.log, mode.record))
        return refuse("--log and --record name the same file, " + mode.record);
    if (!mode.dosbox.empty() && !mode.box86.empty())
        return refuse("--dosbox-conf and --86box-cfg do not go together: the drives come from one emulator");
    if (std::string wrong = read_emulator_config(); !wrong.empty())
        return refuse_file(wrong);
    if (!mode.answers.empty())
        if (std::string wrong = installer::use_answer_file(mode.answers); !wrong.empty())
            return refuse_file(wrong);
    if (!mode.log.empty() && installer::is_answer_file(mode.log))
        return refuse_file("the log " + mode.log + " is the answer file: the log would be appended to the answers");
    if (!mode.log.empty())
        if (std::string wrong = dos::open_log(mode.log); !wrong.empty())
            return refuse_file("the log " + wrong);
    if (!mode.record.empty()) {
        if (std::string wrong = installer::open_recording(mode.record); !wrong.empty()) {
            dos::give_up_log();
            return refuse_file("the recording " + wrong);
        }
    }
    return go_on;
}

// How the log's first entry says the run goes.
std::string how_it_runs()
{
    std::string check = mode.check ? ", a check (--check) that changes nothing" : "";
    if (!mode.answers.empty())
        return "without a terminal, answers from " +
               (mode.answers == "-" ? std::string("standard input") : mode.answers) + check;
    if (!mode.record.empty())
        return "at the terminal, answers recorded in " + mode.record + check;
    return "at the terminal" + check;
}

// Runs the options in their order. Returns the exit status to end with, or
// go_on when the program is to go on to the installation.
int handle_arguments(int argc, char** argv)
{
    std::vector<given_option> given;
    int status = go_on;
    if (!parse_arguments(argc, argv, given, status))
        return status;
    for (const given_option& g : given) {
        status = g.row->run(g.row->value_name ? g.value.c_str() : nullptr);
        if (status != go_on)
            return status;
    }
    return prepare_files();
}

// The terminal the run needs cannot be used: said, and logged after the
// start entry; the run ends before anything is changed, and a recording is
// not begun.
[[noreturn]] void end_without_terminal(const char* problem)
{
    installer::give_up_recording();
    dos::boot_pc();
    dos::log_start(INSTALL_VERSION, how_it_runs());
    dos::log_entry(std::string("failure: ") + problem);
    std::fprintf(stderr, "%s\n", problem);
    dos::end_program(1);
}

// The PC and the installation, once the options are taken.
[[noreturn]] void run_installation()
{
    // The terminal's character set is all the program takes from the
    // locale: its messages, times and numbers stay as they are everywhere.
    std::setlocale(LC_CTYPE, "");
    dos::set_check_mode(mode.check);
    dos::console_backend console;
    if (!mode.answers.empty()) {
        // No terminal is looked for at all: standard input, output and error
        // may be anything, and there may be no controlling terminal.
        host::start_without_terminal();
        console = host::no_terminal_console();
    } else {
        // Looked at before curses writes a byte to it.
        if (const char* problem = host::terminal_problem())
            end_without_terminal(problem);
        if (const char* problem = host::start_terminal())
            end_without_terminal(problem);
        console = host::terminal_console();
        console.stdout_is_console = isatty(STDOUT_FILENO) != 0;
    }
    dos::boot_pc();
    dos::install_console_backend(console);
    // Only now is the recording emptied: a run refused for its terminal
    // leaves that file as it was, and a recording that cannot be written is
    // said once the terminal is given back.
    installer::start_recording();
    dos::log_start(INSTALL_VERSION, how_it_runs());
    installer::tell_configured_drives(!mode.answers.empty());
    installer::run_install_menu();
    dos::end_program(0);
}

}  // namespace

int main(int argc, char** argv)
{
    // Until the PC runs nothing is changed: whatever goes wrong is one line
    // and status 2.
    int status = go_on;
    try {
        status = handle_arguments(argc, argv);
    } catch (const std::bad_alloc&) {
        status = refuse_file("not enough memory to start");
    } catch (const std::exception& e) {
        status = refuse_file(std::string("could not start: ") + e.what());
    }
    if (status != go_on)
        return status;
    if (!mode.undo.empty()) {
        host::start_without_terminal();
        installer::undo_result undone = installer::undo_installation(mode.undo, mode.check, host::no_terminal_console());
        if (undone.booted)
            dos::end_program(undone.status);
        return undone.status;
    }
    try {
        run_installation();
    } catch (const std::bad_alloc&) {
        end_after_failure("not enough memory to go on.");
    } catch (const std::exception& e) {
        end_after_failure(std::string("stopped: ") + e.what());
    }
}
