// Running mtools: argument vectors through posix_spawn, a configuration and
// an environment of our own, both output streams read back; and readers of
// the listings mdir and mattrib print.
#include "mtools.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace dos::internal {

namespace {

// Folder holding the mtoolsrc file, the one piece of state the runs share. set_mtools_folder fills
// it and writes the file; run_mtools reads it through tool_environment on each run, so the folder
// has to be set before the first tool starts. While it is empty, MTOOLSRC would come out as
// "/mtoolsrc". parse_mdir and parse_mattrib work on text alone and do not depend on it.
std::string tools_folder;

// Every global setting that changes what the tools do or print, set to the
// value we rely on; a later file overrides /etc/mtools.conf.
const char* const configuration =
    "# Written by the installer's emulated PC for its own runs of mtools.\n"
    "MTOOLS_SKIP_CHECK=0\n"
    "MTOOLS_FAT_COMPATIBILITY=0\n"
    "MTOOLS_LOWER_CASE=0\n"
    "MTOOLS_NO_VFAT=1\n"
    "MTOOLS_DOTTED_DIR=0\n"
    "MTOOLS_NAME_NUMERIC_TAIL=1\n"
    "MTOOLS_TWENTY_FOUR_HOUR_CLOCK=1\n"
    "MTOOLS_LOCK_TIMEOUT=5\n"
    "MTOOLS_DATE_STRING=\"yyyy-mm-dd\"\n";

std::vector<std::string> tool_environment()
{
    // This list is the tool's whole environment, as nothing is inherited: a variable the tools
    // need has to be added here.
    std::vector<std::string> env = {
        "MTOOLSRC=" + tools_folder + "/mtoolsrc",
        "HOME=" + tools_folder,
        "LC_ALL=C",
        "PATH=/usr/local/bin:/usr/bin:/bin",
    };
    // File dates are local time on a DOS disk: the user's zone, if set.
    if (const char* tz = std::getenv("TZ"))
        env.push_back(std::string("TZ=") + tz);
    return env;
}

// The pointers lead into the strings' own buffers, so the vector passed in must outlive the result
// and stay unchanged while it is used. The closing null is how the spawn call finds the end of the
// list.
std::vector<char*> c_strings(std::vector<std::string>& strings)
{
    std::vector<char*> out;
    for (std::string& s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Reads both pipes to their end, so neither can fill up and stall the tool.
void read_both(int out_fd, int err_fd, tool_result& r)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* into[2] = {&r.out, &r.err};
    int open_count = 2;
    char buffer[8192];
    while (open_count > 0) {
        // Waits without a time limit, so a run lasts as long as the tool keeps either stream open.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            // Any event leads to a read, a hang-up included: data still in the pipe comes out
            // first, and only then does read return 0.
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // poll skips negative descriptors, so the finished stream drops out while the
                // other goes on. The descriptor itself is closed by run_mtools.
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            into[i]->append(buffer, static_cast<std::size_t>(n));
        }
    }
}

int wait_for_child(pid_t pid)
{
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A tool ended by a signal has no exit status and gives -1, which tool_result::ok() counts as
    // failure.
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

std::string trim(const std::string& s)
{
    std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos)
        return {};
    std::size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// "1 455 104 bytes free" as mdir groups the digits.
std::optional<std::uint64_t> grouped_number(const std::string& text)
{
    std::uint64_t n = 0;
    bool any = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            // Blanks between digit groups are passed over, so "1 455 104 bytes free" gives
            // 1455104; the "b" ends the scan.
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
            any = true;
        } else if (c != ' ') {
            break;
        }
    }
    return any ? std::optional<std::uint64_t>(n) : std::nullopt;
}

// The words of a text and where each one starts.
std::vector<std::pair<std::size_t, std::string>> words_of(const std::string& text, std::size_t from)
{
    // Offsets count from the start of the text, not from the starting position, so entry_line can
    // use them to find where the long name begins.
    std::vector<std::pair<std::size_t, std::string>> words;
    std::size_t i = from;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ')
            ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ')
            ++i;
        if (i > start)
            words.emplace_back(start, text.substr(start, i - start));
    }
    return words;
}

bool all_digits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// One entry line: "NAME     EXT      1234 2020-01-02  13:45  Long name".
// The short name sits in fixed columns, the rest are words.
std::optional<listed_entry> entry_line(const std::string& line)
{
    // Columns 0 to 7 hold the base, 8 a blank and 9 to 11 the extension. Heading and summary lines
    // that begin with a blank fall out here.
    if (line.size() < 13 || line[0] == ' ' || line[8] != ' ' || line.rfind("Directory for ", 0) == 0)
        return std::nullopt;
    std::vector<std::pair<std::size_t, std::string>> words = words_of(line, 12);
    if (words.size() < 3)
        return std::nullopt;
    listed_entry e;
    std::string base = trim(line.substr(0, 8));
    std::string ext = trim(line.substr(9, 3));
    if (base.empty() || base == "." || base == "..")
        return std::nullopt;
    e.is_directory = words[0].second == "<DIR>";
    // Besides sorting out lines that are no entries, this makes sure std::stoull gets digits only,
    // since it throws on text that is no number.
    if (!e.is_directory && !all_digits(words[0].second))
        return std::nullopt;
    if (!e.is_directory)
        e.size = std::stoull(words[0].second);
    std::string shown = ext.empty() ? base : base + "." + ext;
    e.short_name = upper(shown);
    e.shown_name = shown;
    // After the time: one blank, then a blank and the long name, if any.
    std::size_t after_time = words[2].first + words[2].second.size();
    if (line.size() > after_time + 2) {
        // Taken from the line rather than from the words, so that blanks inside a long name
        // survive.
        std::string long_name = line.substr(after_time + 2);
        e.shown_name = long_name;
        // One slot for the short entry plus one for every 13 characters begun: a long name of 13
        // gives 1 + 25 / 13 = 2, one of 14 gives 1 + 26 / 13 = 3.
        e.slots = 1 + static_cast<int>((long_name.size() + 12) / 13);
    }
    return e;
}

}  // namespace

std::string tool_result::complaint() const
{
    if (!started)
        return "mtools could not be started";
    // Standard error is preferred; standard output serves only when the error stream stayed empty.
    std::istringstream in(err.empty() ? out : err);
    std::string line;
    while (std::getline(in, line))
        if (!trim(line).empty())
            return trim(line);
    return "mtools failed (status " + std::to_string(status) + ")";
}

void set_mtools_folder(const std::string& folder)
{
    tools_folder = folder;
    std::ofstream out(folder + "/mtoolsrc", std::ios::trunc);
    out << configuration;
}

tool_result run_mtools(const char* tool, const std::vector<std::string>& args)
{
    tool_result r;
    int out_pipe[2], err_pipe[2];
    // Close-on-exec keeps these descriptors out of other programs; the dup2 copies made below do
    // not carry the flag, so the tool keeps its two streams.
    if (pipe2(out_pipe, O_CLOEXEC) != 0)
        return r;
    if (pipe2(err_pipe, O_CLOEXEC) != 0) {
        close(out_pipe[0]);
        close(out_pipe[1]);
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With its input at /dev/null, a tool that asks a question reads end of file instead of
    // waiting for an answer.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    // The terminal and whatever else is open stay ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    // The tool starts with the default signal actions, not ours.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults, none;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaddset(&defaults, sig);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    // Without these flags the signal set and mask stored above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> argv_strings = {tool};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<std::string> env_strings = tool_environment();
    std::vector<char*> argv = c_strings(argv_strings);
    std::vector<char*> envp = c_strings(env_strings);
    pid_t pid = -1;
    int spawned = posix_spawnp(&pid, tool, &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // Our copies of the write ends must go before reading: while one is open the pipe never
    // reports its end, and read_both would wait forever.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (spawned == 0) {
        r.started = true;
        read_both(out_pipe[0], err_pipe[0], r);
        // Waiting comes after reading, since a tool blocked on a full pipe would never exit. It
        // also reaps the child.
        r.status = wait_for_child(pid);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    return r;
}

std::string image_name(const std::string& relative)
{
    return "::/" + relative;
}

mdir_output parse_mdir(const std::string& text)
{
    mdir_output result;
    std::istringstream in(text);
    std::string line;
    listed_directory* current = nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind(" Volume in drive ", 0) == 0) {
            std::size_t is = line.find(" is ");
            // The first label found stands. A volume line without " is " leaves the label unset.
            if (is != std::string::npos && !result.label) {
                std::string label = trim(line.substr(is + 4));
                if (!label.empty())
                    result.label = label;
            }
        } else if (line.rfind("Directory for ::/", 0) == 0) {
            // 17 is the length of "Directory for ::/", so "Directory for ::/PRD/SUB" leaves
            // "PRD/SUB" and the root leaves "".
            std::string rel = line.substr(17);
            while (!rel.empty() && rel.back() == '/')
                rel.pop_back();
            result.directories.push_back({upper(rel), {}});
            // Taken anew after each push_back, which may move the elements and leave the earlier
            // pointer dangling.
            current = &result.directories.back();
        } else if (line.find(" bytes free") != std::string::npos) {
            // Checked before the entry lines, so the closing total is not tried as an entry.
            result.bytes_free = grouped_number(trim(line));
        } else if (current) {
            if (std::optional<listed_entry> e = entry_line(line))
                current->entries.push_back(*e);
        }
    }
    return result;
}

std::vector<listed_attributes> parse_mattrib(const std::string& text)
{
    std::vector<listed_attributes> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t at = line.find("::/");
        if (at == std::string::npos)
            continue;
        // Only the text before the path is searched for flags, so an R, H or S in a file name does
        // not count.
        std::string flags = line.substr(0, at);
        std::string path = line.substr(at + 3);
        while (!path.empty() && path.back() == '/')
            path.pop_back();
        listed_attributes a;
        // Without a slash, find_last_of returns npos, and adding 1 wraps to 0, which keeps the
        // whole path.
        a.shown_name = path.substr(path.find_last_of('/') + 1);
        a.read_only = flags.find('R') != std::string::npos;
        a.hidden = flags.find('H') != std::string::npos || flags.find('S') != std::string::npos;
        out.push_back(a);
    }
    return out;
}

}  // namespace dos::internal
