// The scenario harness: one fresh process of the scripted installer per run.
#include "scenario.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

// A row outside the capture or a column below 1 gives an empty string, and a length past the row's
// end is cut short. In a row of 80, column 81 still gives an empty string, but column 82 makes
// substr throw.
std::string screen_capture::text(int column, int row, int n) const
{
    if (row < 1 || row > static_cast<int>(rows.size()) || column < 1)
        return {};
    return rows[static_cast<std::size_t>(row - 1)].substr(static_cast<std::size_t>(column - 1), static_cast<std::size_t>(n));
}

// Unlike text(), a position outside the capture throws. Row 0 does too, because -1 becomes a huge
// index that at() refuses.
std::uint8_t screen_capture::attr(int column, int row) const
{
    return attrs.at(static_cast<std::size_t>(row - 1)).at(static_cast<std::size_t>(column - 1));
}

std::string screen_capture::line(int row) const
{
    std::string s = rows.at(static_cast<std::size_t>(row - 1));
    // In a row of blanks the search gives npos, and npos + 1 is 0, so the whole row is erased.
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
}

// Rows "  Insert the" and "  diskette " come out as "Insert the diskette". A blank row adds
// nothing, not even a second blank.
std::string screen_capture::joined(int from, int to) const
{
    std::string text;
    for (int row = from; row <= to; ++row) {
        std::string s = line(row);
        s.erase(0, s.find_first_not_of(' '));
        if (!s.empty())
            text += (text.empty() ? "" : " ") + s;
    }
    return text;
}

// A capture without attribute rows also gives true, so a test should know that the capture was
// really taken.
bool screen_capture::all_attr(std::uint8_t a) const
{
    for (const auto& row : attrs)
        for (std::uint8_t x : row)
            if (x != a)
                return false;
    return true;
}

namespace {

// Two digits make one byte: "1F41" gives 0x1F and 0x41. An odd digit at the end is dropped, and
// stoi throws on a pair that does not start with a hex digit.
std::vector<std::uint8_t> hex_bytes(const std::string& hex)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The caller has already read the header line, so the stream stands at the first row. Up to 25
// lines of characters and then 25 of attributes are taken, which leaves the stream at the next
// record for parse_log. A log that breaks off gives fewer rows.
screen_capture read_capture(std::istream& in, const std::string& header)
{
    screen_capture c;
    std::istringstream h(header);
    std::string word, kind;
    h >> word >> kind >> c.beeps >> c.cursor_column >> c.cursor_row >> c.file_operations;
    // COMSPEC is the rest of the line and not one word, so a value with blanks in it stays whole.
    std::getline(h >> std::ws, c.comspec);
    std::string line;
    for (int r = 0; r < 25 && std::getline(in, line); ++r) {
        std::vector<std::uint8_t> b = hex_bytes(line);
        c.rows.emplace_back(b.begin(), b.end());
    }
    for (int r = 0; r < 25 && std::getline(in, line); ++r)
        c.attrs.push_back(hex_bytes(line));
    return c;
}

// Each record starts with a tag at the start of its line, and lines with another start are passed
// over. Fields whose record never came keep their defaults, as when the run was killed early.
// Where a tag comes twice, the later record wins, except that key waits and diskette changes are
// collected in order.
void parse_log(const std::string& log, scenario_result& result)
{
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("SCREEN wait", 0) == 0) {
            result.at_key.push_back(read_capture(in, line));
        } else if (line.rfind("SCREEN final", 0) == 0) {
            result.final_screen = read_capture(in, line);
            // Each capture counts beeps from the start of the run, so the final one holds the
            // total.
            result.beeps = result.final_screen.beeps;
        } else if (line.rfind("CHANGE ", 0) == 0) {
            result.diskette_changes.push_back(line.substr(7));
        } else if (line == "OUT_OF_KEYS") {
            result.ran_out_of_keys = true;
        } else if (line.rfind("COMSPEC ", 0) == 0) {
            result.comspec = line.substr(8);
        } else if (line.rfind("DRIVE ", 0) == 0 && line.size() > 6) {
            result.current_drive = line[6];
        } else if (line.rfind("STATUS ", 0) == 0) {
            result.ended_with = std::stoi(line.substr(7));
        } else if (line.rfind("STDOUT ", 0) == 0) {
            // The text is taken by its byte count and not by lines: it may hold line ends, or
            // lines that look like records of the log.
            std::size_t n = std::stoul(line.substr(7));
            std::string out(n, '\0');
            in.read(out.data(), static_cast<std::streamsize>(n));
            result.standard_output = out;
        } else if (line.rfind("NOTE ", 0) == 0) {
            std::size_t n = std::stoul(line.substr(5));
            std::string note(n, '\0');
            in.read(note.data(), static_cast<std::streamsize>(n));
            result.closing_note = note;
        }
    }
    // A key is read after each wait but the last, when the script ran out.
    result.keys_read = static_cast<int>(result.at_key.size()) - (result.ran_out_of_keys ? 1 : 0);
}

// Waits for the child, killing it when it runs far too long.
int wait_for(pid_t pid, bool& killed)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int wstatus = 0;
    for (;;) {
        pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
            // killed keeps the caller's value here, so a run that hangs is not mistaken for one
            // that died of the SIGKILL a test asked for.
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    killed = WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL;
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
}

}  // namespace

scenario_result run_scenario(test_pc& pc, const std::string& keys, const scenario_options& options)
{
    // Counts over the whole test process, so several runs on the same PC each get their own keys
    // and log.
    static int run_number = 0;
    ++run_number;
    fs::path work = pc.root / (".scenario-" + std::to_string(run_number));
    fs::create_directories(work);
    fs::path keys_file = work / "keys";
    fs::path log_file = work / "log";
    write_host_file(keys_file, keys);
    std::string start = options.start_dir.empty() ? pc.default_start().string() : options.start_dir;
    std::string fail = std::to_string(options.fail_file_operation);
    std::string full = options.full_drives.empty() ? "-" : options.full_drives;
    std::string kill_at = std::to_string(options.kill_at_operation);

    pid_t pid = fork();
    if (pid == 0) {
        // Standard error stays the test's own, so what a crashing run writes there can still be
        // seen.
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, STDIN_FILENO);
        dup2(null_fd, STDOUT_FILENO);
        if (chdir(start.c_str()) != 0)
            _exit(126);
        // Set in the child, after the fork, so that the switches of one run do not stay in the
        // test's environment for the next.
        if (options.kill_at_image_write > 0)
            setenv("SCRIPTED_KILL_AT_IMAGE_WRITE", std::to_string(options.kill_at_image_write).c_str(), 1);
        if (options.named_temporaries)
            setenv("SCRIPTED_NAMED_TEMPORARIES", "1", 1);
        if (!options.run_log.empty())
            setenv("SCRIPTED_RUN_LOG", options.run_log.c_str(), 1);
        // The arguments go by position, which is why unused ones are still passed, as "0" or "-".
        execl(SCRIPTED_INSTALLER, SCRIPTED_INSTALLER, keys_file.c_str(), log_file.c_str(), fail.c_str(), full.c_str(),
              kill_at.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    scenario_result result;
    if (pid < 0)
        return result;  // status -1: the run did not happen
    int status = wait_for(pid, result.killed);
    result.killed_at_image_write = options.kill_at_image_write > 0 && result.killed;
    // Only after wait_for: until the process has ended, the log may still be growing.
    parse_log(read_host_file(log_file), result);
    result.status = status;
    if (result.killed && (options.kill_at_operation > 0 || options.kill_at_image_write > 0))
        return result;  // ended as asked, before the program could say so
    // The process must end as the program ended itself: anything else is a
    // crash, or a sanitizer's report (its own exit status), which a test
    // looking only at the screens would not see.
    EXPECT_EQ(status, result.ended_with) << "the installer ended the program with status " << result.ended_with
                                         << " but its process with " << status;
    return result;
}
