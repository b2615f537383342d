// Reading the drives out of an emulator's configuration, as that emulator
// reads them: DOSBox's [autoexec] MOUNT and IMGMOUNT lines, 86Box's floppy
// and hard-disk image names. Also where boot_pc finds them, and a look at a
// medium's first sectors for the closing account.

#include "pc/drives/emulator_config.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "pc/drives/diskette_sets.h"
#include "pc/pc_state.h"

namespace fs = std::filesystem;

namespace dos {

// ===================================================================
// The drive sources boot_pc takes
// ===================================================================

namespace {

// A reference, so what set_drive_sources stores and drive_source_of reads is the vector inside
// the_pc.setup itself, with no second copy to keep in step.
std::vector<std::optional<drive_source>>& sources = internal::the_pc.setup.sources;

}  // namespace

void set_drive_sources(std::vector<std::optional<drive_source>> given)
{
    // The whole vector is replaced, so a pointer got from drive_source_of earlier must not be used
    // after this.
    sources = std::move(given);
}

const drive_source* drive_source_of(int drive)
{
    // Three cases mean "no source": a number below 0, one past the vector's end, and an entry that
    // holds nullopt. The pointer returned otherwise leads into the vector.
    if (drive < 0 || static_cast<std::size_t>(drive) >= sources.size() || !sources[drive])
        return nullptr;
    return &*sources[drive];
}

// Searches by drive number because the list is not indexed by letter: drives stand in the order
// they were added. The pointer is into drives and is lost when that list changes.
const configured_drive* emulator_config::drive(int d) const
{
    for (const configured_drive& c : drives)
        if (c.drive == d)
            return &c;
    return nullptr;
}

const char* flavour_name(dosbox_flavour flavour)
{
    // The plain flavour leaves the switch and shares the return below it, so the function has a
    // result for any value.
    switch (flavour) {
    case dosbox_flavour::staging: return "DOSBox Staging";
    case dosbox_flavour::x: return "DOSBox-X";
    case dosbox_flavour::dosbox: break;
    }
    return "DOSBox 0.74";
}

namespace {

// ===================================================================
// Text
// ===================================================================

std::string trim(std::string_view s)
{
    // The carriage return counts as a blank here. When the first search finds a character, the
    // second must find one too, so the length below is at least 1.
    std::size_t from = s.find_first_not_of(" \t\r");
    if (from == std::string_view::npos)
        return {};
    std::size_t to = s.find_last_not_of(" \t\r");
    return std::string(s.substr(from, to - from + 1));
}

std::string lower(std::string s)
{
    // Changes A to Z by hand, so the result does not depend on the locale, and the bytes of UTF-8
    // names stay as they are.
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Empty lines are kept, so that index + 1 is the line number the messages give: "a\n\nb" makes
// three lines. A newline at the very end adds no further empty line.
std::vector<std::string> text_lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line(text.substr(from, end - from));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
        from = end + 1;
    }
    // A byte order mark would hide a '[' or '#' at the start of the first line from the readers,
    // so it is cut off here.
    if (!lines.empty() && lines[0].rfind("\xEF\xBB\xBF", 0) == 0)
        lines[0].erase(0, 3);
    return lines;
}

std::string extension_of(const std::string& path)
{
    // Looks at the last part of the path alone, so a dot in a folder's name does not count.
    // "/x.d/DISK.IMG" gives "img", "/x.d/DISK" gives an empty string.
    std::string name = fs::path(path).filename().string();
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : lower(name.substr(dot + 1));
}

bool is_directory(const std::string& p)
{
    // stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
    // looked at is false, like one that is missing.
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives 0 for a file that cannot be looked at as well as for an empty one; callers cannot tell the
// two apart.
std::uint64_t file_size_of(const std::string& p)
{
    struct stat st {};
    return stat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Works on the text alone and needs no existing file: "../disks/a.img" in "/pc/conf" becomes
// "/pc/disks/a.img". An absolute path ignores base.
std::string absolute_in(const std::string& path, const std::string& base)
{
    fs::path p = path;
    return (p.is_absolute() ? p : fs::path(base) / p).lexically_normal().string();
}

// "~" and "~/x" from $HOME, "~user/x" from the password file, as DOSBox
// resolves them; anything else unchanged.
std::string resolve_home(const std::string& path, const std::string& home)
{
    if (path.empty() || path[0] != '~')
        return path;
    // For "~user/x" the slash is at 5, which makes user the 4 characters after the tilde and rest
    // "/x". Without a slash the whole remainder is the user and rest is empty.
    std::size_t slash = path.find('/');
    std::string user = path.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string rest = slash == std::string::npos ? "" : path.substr(slash);
    if (user.empty())
        return home.empty() ? path : home + rest;
    passwd* pw = getpwnam(user.c_str());
    // An unknown user leaves the path unchanged, tilde included, and the caller then looks it up
    // as an ordinary name.
    return pw && pw->pw_dir ? std::string(pw->pw_dir) + rest : path;
}

// ===================================================================
// DOSBox
// ===================================================================

// The words of a command line as DOSBox splits them: at blanks, a word
// that begins with '"' running to the next '"', blanks and all.
std::vector<std::string> dosbox_words(std::string_view line)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, in_quote = false;
    // A quote opens a quoted word only where a word would begin; inside a word it is a plain
    // character, so x"a b" gives the two words x"a and b". The closing quote ends the word at
    // once, and "" gives an empty word. A tab does not separate words.
    for (char c : line) {
        if (in_quote) {
            if (c == '"') {
                in_quote = false;
                words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        } else if (in_word) {
            if (c == ' ') {
                in_word = false;
                words.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        } else if (c == '"') {
            in_quote = true;
        } else if (c != ' ') {
            word += c;
            in_word = true;
        }
    }
    // A quote left open takes the rest of the line as its word, even when that is empty.
    if (in_word || in_quote)
        words.push_back(word);
    return words;
}

// The line as its program sees it: the shell takes a leading '@' and the
// redirections and pipes (>, <, |) outside quotes for itself.
std::string command_part(const std::string& line)
{
    std::string out;
    // The quotes are only counted, not removed, since dosbox_words still needs them. From @mount c
    // "/a>b" >nul this leaves mount c "/a>b": the first '>' is quoted, the second ends the
    // command.
    bool quoted = false;
    for (char c : line) {
        if (c == '"')
            quoted = !quoted;
        if (!quoted && (c == '>' || c == '<' || c == '|'))
            break;
        out += c;
    }
    out = trim(out);
    // Trimming after each '@' also takes off signs with blanks between them, as in "@ @mount".
    while (!out.empty() && out[0] == '@')
        out = trim(out.substr(1));
    return out;
}

// MOUNT or IMGMOUNT by any of the names the shell finds them by; empty for
// other commands.
std::string mount_command(const std::string& word)
{
    // Shortens the name step by step: "z:\imgmount.com" becomes "Z:\IMGMOUNT.COM", then
    // "IMGMOUNT.COM", then "IMGMOUNT". The result is in upper case, which take_line compares with.
    std::string name = upper(word);
    if (name.rfind("Z:\\", 0) == 0 || name.rfind("Z:/", 0) == 0)
        name.erase(0, 3);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".COM") == 0)
        name.resize(name.size() - 4);
    return name == "MOUNT" || name == "IMGMOUNT" ? name : "";
}

// Options followed by a value. They must be listed even when take_apart ignores the value, or the
// value would be taken for the drive or a path. It keeps the values of -t and -fs.
const char* const value_options[] = {"-t",  "-fs",       "-size",  "-label",     "-freesize", "-ide",
                                     "-usecd", "-o",     "-reservecyl", "-bootcd", "-el-torito", "-chs"};
// Options that stand alone. -ro, -pr and -u have an effect in take_apart; the others are accepted
// and passed over.
const char* const flag_options[] = {"-ro",  "-pr",       "-q",         "-nocachedir", "-noioctl", "-ioctl",
                                    "-ioctl_dx", "-ioctl_dio", "-ioctl_mci", "-aspi", "-cd",  "-u"};

// The tables are in lower case and the comparison is exact, so the option must be lowered first,
// as take_apart does.
bool listed(const char* const* begin, const char* const* end, const std::string& option)
{
    return std::any_of(begin, end, [&](const char* o) { return option == o; });
}

// A MOUNT or IMGMOUNT line taken apart: its options, then its words.
struct mount_line {
    std::vector<std::string> words;  // the drive and the paths
    std::string type, fs;            // -t and -fs, lower case; empty when not given
    bool read_only = false, relative_to_config = false, unmount = false;
    std::string unmount_drive;       // -u's drive, when it came after -u
    std::string wrong;               // why the line cannot be taken apart
};

// Starts at word 1, since word 0 is the command. On an option it cannot take it sets wrong and
// returns at once, but the words read so far stay: in "mount c /x -foo" the drive is still known,
// and take_line can refuse C: by name.
mount_line take_apart(const std::vector<std::string>& words)
{
    mount_line m;
    for (std::size_t i = 1; i < words.size(); ++i) {
        std::string option = lower(words[i]);
        if (option.size() < 2 || option[0] != '-') {
            m.words.push_back(words[i]);
            continue;
        }
        if (listed(std::begin(value_options), std::end(value_options), option)) {
            if (i + 1 >= words.size()) {
                m.wrong = "has " + words[i] + " without its value";
                return m;
            }
            // The next word is the value whatever it looks like, even when it begins with '-'.
            std::string value = words[++i];
            if (option == "-t")
                m.type = lower(value);
            else if (option == "-fs")
                m.fs = lower(value);
            continue;
        }
        if (!listed(std::begin(flag_options), std::end(flag_options), option)) {
            m.wrong = "has the option " + words[i] + ", which this program does not know";
            return m;
        }
        m.read_only = m.read_only || option == "-ro";
        m.relative_to_config = m.relative_to_config || option == "-pr";
        if (option == "-u") {
            m.unmount = true;
            // The word after -u is its drive only when it has at most two characters and is no
            // option. "mount -u d" fills unmount_drive, while "mount d -u" leaves d in words,
            // where take_line finds it.
            if (i + 1 < words.size() && words[i + 1].size() <= 2 && words[i + 1][0] != '-')
                m.unmount_drive = words[++i];
        }
    }
    return m;
}

// The drive number (0 = A:) of "C" or "C:"; -1 for anything else.
int letter_drive(const std::string& word)
{
    // Takes letters up to Z, beyond this PC's drives, so that take_line can tell a drive it does
    // not have from a word that is no drive.
    if (word.empty() || word.size() > 2 || (word.size() == 2 && word[1] != ':'))
        return -1;
    char c = upper(word)[0];
    return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

// Goes by the name alone. mount_images asks this only when the line has no -t, so an image ending
// in .bin can still be mounted with -t floppy.
bool is_cd_image(const std::string& path)
{
    std::string ext = extension_of(path);
    return ext == "iso" || ext == "cue" || ext == "bin" || ext == "mds" || ext == "ccd" || ext == "chd";
}

// What becomes of a drive letter, line by line, as DOSBox sees it: free
// (never mounted, unmounted, or its mount failed), or taken by a line.
enum class letter_state { free, taken };

// Works through the lines once, from top to bottom, because a line's meaning depends on those
// before it: which letters are taken, and which folders a DOS path can lead into. Results go
// straight into config, which it holds by reference along with bases, so both must outlive it.
class dosbox_reader {
public:
    dosbox_reader(const path_bases& bases, emulator_config& config) : bases(bases), config(config)
    {
        // Needs config.path to be set before the reader is made. The working directory is the
        // starting one unless take_settings changes it.
        config_dir = fs::path(config.path).parent_path().string();
        working_dir = bases.start;
    }

    void read(const std::vector<std::string>& lines);

private:
    const path_bases& bases;
    emulator_config& config;
    std::string config_dir, working_dir;
    // All letters begin as free, the first value of the enum.
    letter_state letters[26] = {};
    // The line that took the letter; it has a meaning only while the letter is taken.
    int taken_at[26] = {};

    std::string where(int line) const { return "line " + std::to_string(line) + " of " + config.name; }
    // Notes are for lines that set up no drive and refuse none. A refusal is kept with its drive
    // instead, by refuse.
    void note(int line, const std::string& text) { config.notes.push_back(where(line) + " " + text); }
    void take_settings(const std::vector<std::string>& lines);
    void take_line(int line, const std::string& text);
    void unmount(int drive);
    void put(configured_drive d, bool taken);
    void refuse(int line, int drive, const std::string& why, bool emulator_takes_it);
    std::optional<std::string> find(const std::string& path, const mount_line& m, std::string& why) const;
    std::optional<std::string> on_mounted_drive(const std::string& dos_path) const;
    void mount_folder(int line, int drive, const mount_line& m);
    void mount_images(int line, int drive, const mount_line& m);
};

// The flavour from the first line that says, DOSBox-X's working directory
// from its [dosbox] section, then the [autoexec] lines.
void dosbox_reader::read(const std::vector<std::string>& lines)
{
    // The flavour has to be known before anything else is read: take_settings works for DOSBox-X
    // alone, and the mounts differ by flavour. The first '#' line containing "configuration file
    // for " decides, and when it names neither of the two flavours, config keeps the one it had.
    for (const std::string& l : lines) {
        std::string t = lower(trim(l));
        if (t.rfind("#", 0) != 0 || t.find("configuration file for ") == std::string::npos)
            continue;
        if (t.find("for dosbox-x") != std::string::npos)
            config.flavour = dosbox_flavour::x;
        else if (t.find("for dosbox staging") != std::string::npos || t.find("for dosbox-staging") != std::string::npos)
            config.flavour = dosbox_flavour::staging;
        break;
    }
    take_settings(lines);
    bool in_autoexec = false;
    // Goes by index because take_line needs the line number for its messages. [autoexec] may
    // appear more than once: every section header switches in_autoexec on or off anew.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string t = trim(lines[i]);
        if (t.empty() || t[0] == '#' || t[0] == '%')
            continue;
        if (t[0] == '[') {
            in_autoexec = lower(t).rfind("[autoexec]", 0) == 0;
            continue;
        }
        if (in_autoexec)
            take_line(static_cast<int>(i + 1), t);
    }
}

// DOSBox-X starts in another directory than the one it was started from
// when its "working directory option" says so: the configuration's folder,
// or the "working directory default" it names.
void dosbox_reader::take_settings(const std::vector<std::string>& lines)
{
    if (config.flavour != dosbox_flavour::x)
        return;
    std::string section, option, folder;
    for (const std::string& l : lines) {
        std::string t = trim(l);
        if (!t.empty() && t[0] == '[') {
            section = lower(t);
            continue;
        }
        // Cuts at the first '=', so the folder's name may itself contain one.
        std::size_t eq = t.find('=');
        if (section != "[dosbox]" || eq == std::string::npos)
            continue;
        std::string key = lower(trim(t.substr(0, eq)));
        std::string value = trim(t.substr(eq + 1));
        if (key == "working directory option")
            option = lower(value);
        else if (key == "working directory default")
            folder = value;
    }
    // Decided after the loop, because the two keys may stand in either order; of a repeated key
    // the last value counts. A custom folder that is relative starts from the starting directory,
    // and any other option leaves working_dir alone.
    if (option == "config")
        working_dir = config_dir;
    else if ((option == "custom" || option == "force") && !folder.empty())
        working_dir = absolute_in(resolve_home(folder, bases.home), bases.start);
}

void dosbox_reader::take_line(int line, const std::string& text)
{
    std::vector<std::string> words = dosbox_words(command_part(text));
    if (words.empty())
        return;
    std::string command = mount_command(words[0]);
    if (command.empty())
        return;
    mount_line m = take_apart(words);
    // The drive named after -u goes before the first plain word. A line without either gives an
    // empty word, which letter_drive turns into -1.
    std::string letter_word = m.unmount && !m.unmount_drive.empty() ? m.unmount_drive
                              : m.words.empty()                     ? ""
                                                                    : m.words[0];
    int drive = letter_drive(letter_word);
    if (drive < 0) {
        // A word made of the digits 0 to 3, as in "imgmount 2 hd.img", gets its own note. A bare
        // "mount" with nothing after it is passed over without one.
        if (!letter_word.empty() && letter_word.find_first_not_of("0123") == std::string::npos)
            note(line, "attaches an image to BIOS drive " + letter_word + ", which is no drive letter");
        else if (!m.wrong.empty() || !letter_word.empty())
            note(line, "names no drive letter");
        return;
    }
    // From here on drive is below drive_count, and drive_sources_of relies on that when it uses
    // the number as an index.
    if (drive >= drive_count) {
        note(line, std::string("mounts ") + static_cast<char>('A' + drive) + ":, and this PC has A: to " +
                       drive_letter(drive_count - 1) + ":");
        return;
    }
    // Must come before the test for a taken letter, or unmounting a mounted drive would be noted
    // as a second mount.
    if (m.unmount && m.wrong.empty()) {
        unmount(drive);
        return;
    }
    // The earlier line keeps the letter. This stands before the test of m.wrong, so that a faulty
    // later line cannot replace a good drive with its refusal.
    if (letters[drive] == letter_state::taken) {
        note(line, std::string("mounts ") + drive_letter(drive) + ": again, which DOSBox refuses: it keeps line " +
                       std::to_string(taken_at[drive]) + "'s");
        return;
    }
    if (!m.wrong.empty()) {
        refuse(line, drive, m.wrong, false);
        return;
    }
    if (command == "MOUNT")
        mount_folder(line, drive, m);
    else
        mount_images(line, drive, m);
}

// Removes the entry as well as the letter's mark, so a refusal is forgotten too and a later line
// can mount the drive afresh.
void dosbox_reader::unmount(int drive)
{
    letters[drive] = letter_state::free;
    config.drives.erase(std::remove_if(config.drives.begin(), config.drives.end(),
                                       [&](const configured_drive& c) { return c.drive == drive; }),
                        config.drives.end());
}

// A drive the line sets up, or refuses; taken: the emulator holds the
// letter from now on.
void dosbox_reader::put(configured_drive d, bool taken)
{
    int drive = d.drive;
    if (taken) {
        letters[drive] = letter_state::taken;
        taken_at[drive] = d.line;
    }
    auto old = std::find_if(config.drives.begin(), config.drives.end(),
                            [&](const configured_drive& c) { return c.drive == drive; });
    if (old != config.drives.end())
        config.drives.erase(old);
    config.drives.push_back(std::move(d));
}

// The drive is not set up by this line. emulator_takes_it: the emulator
// mounts it all the same (a CD-ROM), so that no later line gets the letter;
// otherwise its own mount fails too, and a later line may mount it.
void dosbox_reader::refuse(int line, int drive, const std::string& why, bool emulator_takes_it)
{
    // media stays empty, which goes with a refusal and keeps on_mounted_drive from looking into
    // this drive.
    configured_drive d;
    d.drive = drive;
    d.line = line;
    d.where = where(line);
    d.refusal = d.where + " " + why;
    put(std::move(d), emulator_takes_it);
}

// A path of the form "C:\DISKS\A.IMG" on a drive an earlier line mounted
// as a folder, as DOSBox looks there when no host file has the name: each
// part matched regardless of case, as DOS sees the folder.
std::optional<std::string> dosbox_reader::on_mounted_drive(const std::string& dos_path) const
{
    int drive = dos_path.size() >= 2 && dos_path[1] == ':' ? letter_drive(dos_path.substr(0, 2)) : -1;
    const configured_drive* d = drive >= 0 ? config.drive(drive) : nullptr;
    // Drives that are images, refused or not mounted have no host folder to search.
    if (!d || !d->folder || d->media.empty())
        return std::nullopt;
    fs::path at = d->media[0];
    std::string rest = dos_path.substr(2);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    // For "C:\DISKS\A.IMG" the parts are "/", "DISKS" and "A.IMG"; the root part is skipped, so
    // "C:A.IMG" is looked up from the mounted folder as well. A ".." part finds nothing, because
    // the directory iterator leaves that entry out.
    for (const fs::path& part : fs::path(rest)) {
        std::string want = upper(part.string());
        if (want.empty() || want == "/" || want == ".")
            continue;
        std::error_code ec;
        std::optional<fs::path> found;
        // With ec, a folder that cannot be opened gives an empty listing instead of an exception,
        // and the part counts as not found.
        for (const fs::directory_entry& e : fs::directory_iterator(at, ec))
            if (upper(e.path().filename().string()) == want)
                found = e.path();
        if (!found)
            return std::nullopt;
        at = *found;
    }
    return at.string();
}

// The host path a MOUNT or IMGMOUNT path stands for, tried as DOSBox tries
// it: as written (from the working directory, or with -pr from the
// configuration's folder), then with "~" resolved, then as a DOS path on
// a folder drive mounted before. Nothing, and why, when none exists.
std::optional<std::string> dosbox_reader::find(const std::string& path, const mount_line& m, std::string& why) const
{
    // -pr changes the base for both the plain and the home form. A path whose "~" was resolved to
    // an absolute one ignores the base.
    const std::string& base = m.relative_to_config ? config_dir : working_dir;
    std::string plain = absolute_in(path, base);
    std::string home = absolute_in(resolve_home(path, bases.home), base);
    // Existing is enough here, file or folder: mount_folder and mount_images check the kind
    // themselves.
    for (const std::string& p : {plain, home}) {
        struct stat st {};
        if (stat(p.c_str(), &st) == 0)
            return p;
    }
    if (std::optional<std::string> mapped = on_mounted_drive(path))
        return mapped;
    // Names the path as the line has it and, in brackets, the place that was looked at: the
    // resolved one for a "~" path. why is written on failure only.
    why = "names " + path + ", which does not exist (" + (path[0] == '~' ? home : plain) + ")";
    return std::nullopt;
}

// Why a path cannot be looked up at all; empty when it can.
std::string unreadable_path(const std::string& path)
{
    // Callers ask this before find, so that a '%' or a wildcard is not looked up as part of a
    // literal file name.
    std::size_t percent = path.find('%');
    if (percent != std::string::npos)
        return "names its path through a variable (" + path + ")";
    if (path.find_first_of("*?") != std::string::npos)
        return "names its images by a wildcard (" + path + ")";
    return {};
}

void dosbox_reader::mount_folder(int line, int drive, const mount_line& m)
{
    // The type is judged before the path, so a CD-ROM is refused as such even when its path does
    // not exist. Such a line still takes the letter.
    if (m.type == "cdrom" || m.type == "iso") {
        refuse(line, drive, "mounts a CD-ROM drive", true);
        return;
    }
    if (m.type == "overlay") {
        refuse(line, drive, "mounts an overlay", true);
        return;
    }
    if (!m.type.empty() && m.type != "dir" && m.type != "floppy") {
        refuse(line, drive, "has -t " + m.type + ", a type of drive this program does not know", false);
        return;
    }
    if (m.words.size() < 2) {
        refuse(line, drive, "names no folder", false);
        return;
    }
    std::string why = unreadable_path(m.words[1]);
    // why serves as the gate and the message: find runs only when unreadable_path had nothing to
    // say, and fills why itself when it fails.
    std::optional<std::string> found = why.empty() ? find(m.words[1], m, why) : std::nullopt;
    if (!found) {
        refuse(line, drive, why, false);
        return;
    }
    // find has already seen the path exist, so what is no folder here is a file or the like.
    if (!is_directory(*found)) {
        // DOSBox Staging mounts an image with MOUNT too; the others refuse.
        if (config.flavour == dosbox_flavour::staging) {
            mount_images(line, drive, m);
            return;
        }
        refuse(line, drive, "mounts " + *found + ", a file: MOUNT takes a folder, IMGMOUNT an image", false);
        return;
    }
    // words[0] is the drive and words[1] the folder; further words are not used, so a folder drive
    // has exactly one medium.
    configured_drive d;
    d.drive = drive;
    d.line = line;
    d.where = where(line);
    d.folder = true;
    d.diskette_drive = m.type == "floppy";
    d.write_protected = m.read_only;
    d.media = {*found};
    d.given = {m.words[1]};
    put(std::move(d), true);
}

void dosbox_reader::mount_images(int line, int drive, const mount_line& m)
{
    // Brings the other names of a type to one form for the tests below. The refusal for an unknown
    // type still quotes m.type, as the line gave it.
    std::string type = m.type == "fdd" ? "floppy" : m.type == "cdrom" ? "iso" : m.type;
    if (type == "iso" || m.fs == "iso" || (type.empty() && m.words.size() > 1 && is_cd_image(m.words[1]))) {
        refuse(line, drive, "mounts an ISO", true);
        return;
    }
    if (type == "ram") {
        refuse(line, drive, "mounts a RAM drive", true);
        return;
    }
    if (!type.empty() && type != "floppy" && type != "hdd" && type != "dir") {
        refuse(line, drive, "has -t " + m.type + ", a type of image this program does not know", false);
        return;
    }
    if (!m.fs.empty() && m.fs != "fat") {
        refuse(line, drive, "has -fs " + m.fs + ": only FAT images are drives", false);
        return;
    }
    if (m.words.size() < 2) {
        refuse(line, drive, "names no image", false);
        return;
    }
    configured_drive d;
    d.drive = drive;
    d.line = line;
    d.where = where(line);
    d.write_protected = m.read_only;
    // Starts as true and is cleared by the first image without the leading ':'. The loop runs at
    // least once, since the line has two words or more here.
    bool every_one_read_only = true;
    for (std::size_t i = 1; i < m.words.size(); ++i) {
        std::string path = m.words[i];
        // DOSBox-X: a leading ':' mounts that image read-only.
        bool read_only = config.flavour == dosbox_flavour::x && path.size() > 1 && path[0] == ':';
        every_one_read_only = every_one_read_only && read_only;
        if (read_only)
            path.erase(0, 1);
        // The ':' is already cut off, so it is part of neither the lookup nor the name kept in
        // given.
        std::string why = unreadable_path(path);
        std::optional<std::string> found = why.empty() ? find(path, m, why) : std::nullopt;
        if (found && is_directory(*found)) {
            why = "names " + *found + ", a folder: IMGMOUNT takes image files";
            found.reset();
        }
        // One image that cannot be found refuses the whole line; what d has gathered from the
        // earlier ones is dropped.
        if (!found) {
            refuse(line, drive, why, false);
            return;
        }
        // One path may stand for several diskettes. media and given are filled in pairs, so the
        // same index in both means the same diskette.
        for (const listed_diskette& l : diskette_set(*found, path)) {
            d.media.push_back(l.path);
            d.given.push_back(l.given);
        }
    }
    // Protection holds for the whole drive, not for one image: ":a.img :b.img" protects it,
    // ":a.img b.img" does not. -ro protects it in either case.
    d.write_protected = d.write_protected || every_one_read_only;
    // An image of a diskette's size is a diskette, whatever -t says.
    d.diskette_drive = type == "floppy" || file_size_of(d.media[0]) <= 2880 * 1024;
    put(std::move(d), true);
}

// ===================================================================
// 86Box
// ===================================================================

// The keys of an 86box.cfg section and the line each stands on.
struct ini_value {
    std::string value;
    int line = 0;
};
using ini_section = std::map<std::string, ini_value>;

// Read as 86Box reads it: '#' and ';' lines are comments, a key ends at
// '=' or a blank, its value is the rest of the line after "= ".
std::map<std::string, ini_section> read_ini(const std::vector<std::string>& lines)
{
    std::map<std::string, ini_section> sections;
    // Keys before the first header go into a section with an empty name. The pointer stays good
    // while sections are added, because a map does not move its entries.
    ini_section* in = &sections[""];
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        std::size_t c = l.find_first_not_of(" \t");
        if (c == std::string::npos || l[c] == '#' || l[c] == ';')
            continue;
        // A header without ']' is skipped, and the keys after it still belong to the section
        // before. A section that comes up again is continued.
        if (l[c] == '[') {
            std::size_t close = l.find(']', c);
            if (close != std::string::npos)
                in = &sections[l.substr(c + 1, close - c - 1)];
            continue;
        }
        // "fdd_01_fn = my disk.img" gives the key "fdd_01_fn" and the value "my disk.img": blanks
        // inside the value stay.
        std::size_t key_end = l.find_first_of("= ", c);
        if (key_end == std::string::npos)
            continue;
        // A key with nothing after its '=' is not stored, so to the callers an empty image name
        // looks the same as a missing key.
        std::size_t value = l.find_first_not_of("= ", key_end);
        if (value == std::string::npos)
            continue;
        (*in)[l.substr(c, key_end - c)] = {l.substr(value), static_cast<int>(i + 1)};
    }
    return sections;
}

// The kind of a VHD, from its footer: 2 fixed, 3 dynamic, 4 differencing;
// 0 for a file without one.
int vhd_type(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    unsigned char footer[512];
    std::uint64_t size = file_size_of(file);
    // The size is tested before 512 is taken from it, as the unsigned subtraction would wrap round
    // for a smaller file. The footer is the last 512 bytes.
    if (!in || size < 512 || !in.seekg(static_cast<std::streamoff>(size - 512)) ||
        !in.read(reinterpret_cast<char*>(footer), sizeof footer) || std::memcmp(footer, "conectix", 8) != 0)
        return 0;
    // The type is stored with its highest byte first: 00 00 00 03 gives 3.
    return (footer[60] << 24) | (footer[61] << 16) | (footer[62] << 8) | footer[63];
}

constexpr const char* raw_disks_only = ", and only raw images (.img) and fixed VHDs are taken";

// Why 86Box's image of this name is not one this program takes, by its
// format; empty for a raw image (or a fixed VHD, which is one with a footer).
std::string image_format_problem(const std::string& file, bool hard_disk)
{
    std::string ext = extension_of(file);
    static const char* const floppy_formats[][2] = {
        {"86f", "an 86F image"},  {"fdi", "an FDI image"},   {"imd", "an ImageDisk image"},
        {"td0", "a TeleDisk image"}, {"mfm", "an MFM image"}, {"json", "a PCjs image"},
        {"cq", "a CopyQM image"}, {"cqm", "a CopyQM image"}, {"ddi", "a DDI image"}};
    // Floppy images are judged by their extension alone; the file is not opened here.
    if (!hard_disk) {
        for (const auto& [e, what] : floppy_formats)
            if (ext == e)
                return std::string(what) + ", and only raw images (.img) are taken";
        return {};
    }
    if (ext == "hdi")
        return std::string("an HDI image") + raw_disks_only;
    if (ext == "hdx")
        return std::string("an HDX image") + raw_disks_only;
    // Read from the footer and not from the extension, so a dynamic or differencing VHD is
    // recognised under any name.
    int type = vhd_type(file);
    if (type == 3)
        return std::string("a dynamic VHD") + raw_disks_only;
    if (type == 4)
        return std::string("a differencing VHD") + raw_disks_only;
    return {};
}

// An image name as 86Box takes it: "wp://" write-protects it, a relative
// name is in the machine's folder. Nothing, with why, for the names this
// program cannot follow.
std::optional<std::string> image_of_86box(std::string name, const std::string& folder, bool& write_protected,
                                          std::string& why)
{
    // Taken off first, so that the tests below see the name behind it. The flag is set here but
    // not cleared, so protection the caller passed in remains.
    if (name.rfind("wp://", 0) == 0) {
        write_protected = true;
        name.erase(0, 5);
    }
    if (name.rfind("ioctl://", 0) == 0) {
        why = "names " + name + ", a drive of the host";
        return std::nullopt;
    }
    if (name.rfind("<exe_path>/", 0) == 0) {
        why = "names " + name + ", in the folder of 86Box's program, which this program does not know";
        return std::nullopt;
    }
    std::string path = absolute_in(name, folder);
    if (!is_file(path)) {
        why = "names " + name + ", which does not exist (" + path + ")";
        return std::nullopt;
    }
    return path;
}

// A floppy or hard-disk key as a drive; hard_disk_write_protect is the
// flag of hdd_NN_parameters.
configured_drive drive_of_86box(const std::string& key, const ini_value& v, int drive, bool hard_disk,
                                bool write_protected, const emulator_config& config)
{
    configured_drive d;
    d.drive = drive;
    d.line = v.line;
    d.key = key;
    d.where = key + " (line " + std::to_string(v.line) + " of " + config.name + ")";
    d.diskette_drive = !hard_disk;
    d.write_protected = write_protected;
    std::string why;
    std::optional<std::string> path =
        image_of_86box(v.value, fs::path(config.path).parent_path().string(), d.write_protected, why);
    // The format is looked at only when the file was found, and the result goes into why. An empty
    // why means the image can be used.
    if (path && (why = image_format_problem(*path, hard_disk)).empty()) {
        d.media = {*path};
        d.given = {v.value};
    } else {
        // With a path, why holds only the format's problem and needs the image's name before it;
        // without one, image_of_86box has already written the whole reason.
        d.refusal = d.where + " " + (path ? "names " + v.value + ", " + why : why);
    }
    return d;
}

// The number of an "hdd_NN_..." key; 0 for another key.
int hard_disk_number(const std::string& key)
{
    // The length is tested first because the key is read up to its seventh character. "hdd_12_fn"
    // gives 12; "hdd_00_fn" gives 0 and so counts as no hard disk.
    if (key.size() < 7 || key.rfind("hdd_", 0) != 0 || key[6] != '_' || key[4] < '0' || key[4] > '9' ||
        key[5] < '0' || key[5] > '9')
        return 0;
    return (key[4] - '0') * 10 + (key[5] - '0');
}

void take_86box_floppies(const ini_section& floppies, emulator_config& config)
{
    // Floppy 1 becomes drive 0 (A:) and floppy 2 drive 1 (B:). One without an image is skipped, as
    // is one of type "none"; a missing type does not stop it.
    for (int n = 1; n <= 2; ++n) {
        std::string number = "0" + std::to_string(n);
        auto fn = floppies.find("fdd_" + number + "_fn");
        auto type = floppies.find("fdd_" + number + "_type");
        auto wp = floppies.find("fdd_" + number + "_writeprot");
        if (fn == floppies.end() || (type != floppies.end() && trim(type->second.value) == "none"))
            continue;
        bool protect = wp != floppies.end() && std::atoi(wp->second.value.c_str()) != 0;
        config.drives.push_back(drive_of_86box(fn->first, fn->second, n - 1, false, protect, config));
    }
}

// The hard disks with an image on a bus that is not "none", in the order
// of their numbers: the first is C:, the second D:.
void take_86box_hard_disks(const ini_section& disks, emulator_config& config)
{
    std::vector<int> numbers;
    // The length of 9 makes "_fn" the end of the key, so longer keys that merely begin like
    // "hdd_01_fn" are left out.
    for (const auto& [key, value] : disks)
        if (int n = hard_disk_number(key); n && key.size() == 9 && key.compare(6, 3, "_fn") == 0)
            numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
    int drive = 2;
    for (int n : numbers) {
        // "hdd_" and two digits are 6 characters and the closing zero, which fits:
        // hard_disk_number gives at most 99.
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "hdd_%02d", n);
        const ini_value& fn = disks.at(std::string(prefix) + "_fn");
        auto parameters = disks.find(std::string(prefix) + "_parameters");
        // "spt, hpc, tracks, write protection, bus"
        std::vector<std::string> fields;
        // "63, 16, 1024, 1, ide" gives five trimmed fields, with "1" at index 3 for the write
        // protection and "ide" at index 4 for the bus. Without the key there are no fields, and
        // the disk is taken as unprotected.
        if (parameters != disks.end()) {
            std::stringstream in(parameters->second.value);
            for (std::string f; std::getline(in, f, ',');)
                fields.push_back(trim(f));
        }
        // A skipped disk uses up no letter: when disk 1 is on the bus "none", disk 2 becomes C:.
        if (trim(fn.value).empty() || (fields.size() >= 5 && fields[4] == "none"))
            continue;
        bool protect = fields.size() >= 4 && std::atoi(fields[3].c_str()) != 0;
        configured_drive d = drive_of_86box(std::string(prefix) + "_fn", fn, drive, true, protect, config);
        // A differencing VHD names its parent here, whatever its own footer says.
        auto parent = disks.find(std::string(prefix) + "_vhd_parent");
        // Asked only when the drive has no refusal yet, so the first reason stays. The media are
        // emptied too, since a refused drive has none.
        if (d.refusal.empty() && parent != disks.end() && !trim(parent->second.value).empty()) {
            d.media.clear();
            d.given.clear();
            d.refusal = d.where + " names " + fn.value + ", a differencing VHD" + raw_disks_only;
        }
        config.drives.push_back(std::move(d));
        // A refused disk still counts, so the next one does not move up to its letter. The loop
        // ends once D: (3) is filled.
        if (++drive > 3)
            break;
    }
}

}  // namespace

emulator_config parse_dosbox_config(std::string_view text, const std::string& path, const path_bases& bases)
{
    emulator_config config;
    config.kind = emulator_kind::dosbox;
    // path and name must be set before the reader runs: it takes the configuration's folder from
    // path and puts name into its messages.
    config.path = path;
    config.name = fs::path(path).filename().string();
    dosbox_reader(bases, config).read(text_lines(text));
    return config;
}

emulator_config parse_86box_config(std::string_view text, const std::string& path)
{
    emulator_config config;
    config.kind = emulator_kind::the_86box;
    config.path = path;
    config.name = fs::path(path).filename().string();
    std::map<std::string, ini_section> sections = read_ini(text_lines(text));
    // A section the file does not have is created empty by the index operator and simply yields no
    // drives.
    take_86box_floppies(sections["Floppy and CD-ROM drives"], config);
    take_86box_hard_disks(sections["Hard disks"], config);
    std::sort(config.drives.begin(), config.drives.end(),
              [](const configured_drive& a, const configured_drive& b) { return a.drive < b.drive; });
    return config;
}

std::string read_emulator_config(emulator_kind kind, const std::string& file, const path_bases& bases,
                                 emulator_config& config)
{
    std::ifstream in(file, std::ios::binary);
    // Opening a folder for reading can succeed, so it is asked for separately. On failure the
    // message is returned and config stays untouched; an empty string means success.
    if (!in || is_directory(file))
        return file + ": " + (is_directory(file) ? "a folder, not a configuration file" : std::strerror(errno));
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string path = absolute_in(file, bases.start);
    config = kind == emulator_kind::dosbox ? parse_dosbox_config(text, path, bases) : parse_86box_config(text, path);
    return {};
}

std::vector<std::optional<drive_source>> drive_sources_of(const emulator_config& config)
{
    // One entry for each drive of the PC; the readers keep c.drive within this range.
    std::vector<std::optional<drive_source>> out(drive_count);
    for (const configured_drive& c : config.drives) {
        drive_source s;
        s.media = c.media;
        s.given = c.given;
        s.write_protected = c.write_protected;
        s.diskette_drive = c.diskette_drive;
        s.origin = c.where;
        s.refusal = c.refusal;
        out[static_cast<std::size_t>(c.drive)] = std::move(s);
    }
    // A: without a line stays the starting directory, as without a variable.
    const char* mounts = config.kind == emulator_kind::dosbox ? " mounts no " : " names no image for ";
    // Fills the gaps from B: on with a refusal that names both places looked in, such as
    // "DOS_DRIVE_D is not in the environment, and dosbox.conf mounts no D:". An entry without
    // media is still a source, unlike nullopt.
    for (int d = 1; d < drive_count; ++d) {
        if (out[static_cast<std::size_t>(d)])
            continue;
        drive_source s;
        s.refusal = std::string("DOS_DRIVE_") + drive_letter(d) + " is not in the environment, and " + config.name +
                    mounts + drive_letter(d) + ":";
        out[static_cast<std::size_t>(d)] = std::move(s);
    }
    return out;
}

// ===================================================================
// What a medium is
// ===================================================================

namespace {

// The lower byte comes first: 00 02 gives 512.
std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const unsigned char* p)
{
    // Each byte is widened before it is shifted; as a plain int, a top byte of 0x80 or more would
    // not fit after a shift by 24.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool read_sector(const std::string& file, std::uint64_t offset, unsigned char* into)
{
    std::ifstream in(file, std::ios::binary);
    // False as well when fewer than 512 bytes are left at offset; into is then not to be used.
    return in && in.seekg(static_cast<std::streamoff>(offset)) && in.read(reinterpret_cast<char*>(into), 512);
}

// The FAT type of the volume whose boot sector this is; 0 when it is none.
int fat_bits_of(const unsigned char* s)
{
    std::uint32_t sector = le16(s + 11), per_cluster = s[13], reserved = le16(s + 14), fats = s[16];
    std::uint32_t root_entries = le16(s + 17);
    // The 16-bit count is 0 when the volume needs the 32-bit one further on. The same goes for the
    // sectors of a FAT in the next line.
    std::uint32_t total = le16(s + 19) ? le16(s + 19) : le32(s + 32);
    std::uint32_t fat_sectors = le16(s + 22) ? le16(s + 22) : le32(s + 36);
    bool jump = s[0] == 0xEB || s[0] == 0xE9;
    // A real boot sector has to pass all of these, which keeps other data from being taken for
    // one. The test with per_cluster - 1 lets powers of two through: 8 & 7 is 0, 6 & 5 is 4.
    if (!jump || (sector != 512 && sector != 1024 && sector != 2048 && sector != 4096) || per_cluster == 0 ||
        (per_cluster & (per_cluster - 1)) != 0 || reserved == 0 || fats == 0 || fats > 4 || total == 0 ||
        fat_sectors == 0)
        return 0;
    // The sectors before the data: reserved ones, the FATs and the root directory rounded up. A
    // 1.44 MB diskette with 1 reserved sector, 2 FATs of 9 and 224 root entries has 1 + 18 + 14 =
    // 33.
    std::uint64_t data = reserved + std::uint64_t{fats} * fat_sectors + (root_entries * 32u + sector - 1) / sector;
    // Without this the unsigned subtraction below could wrap round to a huge cluster count.
    if (data >= total)
        return 0;
    // A 16-bit FAT size of 0 marks FAT32, whatever the number of clusters.
    if (le16(s + 22) == 0)
        return 32;
    std::uint64_t clusters = (total - data) / per_cluster;
    // The number of clusters decides the type, not the label in the sector: 2880 - 33 = 2847
    // clusters of one sector make FAT12.
    return clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
}

bool dos_type(unsigned char type)
{
    // Wider than the first_fat test in describe_medium, which leaves out 0x0B, 0x0C and 0x0E.
    return type == 0x01 || type == 0x04 || type == 0x06 || type == 0x0B || type == 0x0C || type == 0x0E;
}

}  // namespace

medium_facts describe_medium(const std::string& medium)
{
    medium_facts f;
    f.file = medium;
    int wanted = 0;
    // The full name is tried first, so a file that really has an '@' in its name is taken as it
    // stands. Only when nothing has that name is "hd.img@2" split into hd.img and partition 2.
    if (!is_directory(medium) && !is_file(medium)) {
        std::size_t at = medium.find_last_of('@');
        if (at == std::string::npos || !is_file(medium.substr(0, at)))
            return f;
        f.file = medium.substr(0, at);
        wanted = std::atoi(medium.c_str() + at + 1);
    }
    if (is_directory(f.file)) {
        f.what = medium_facts::kind::folder;
        return f;
    }
    std::uint64_t size = file_size_of(f.file);
    f.fixed_vhd = vhd_type(f.file) == 2;
    // The footer of a fixed VHD is no part of the disk: 10486272 bytes less 512 make 20480
    // sectors. The subtraction cannot wrap, since vhd_type finds a footer only in files of 512
    // bytes or more.
    f.sectors = (size - (f.fixed_vhd ? 512 : 0)) / 512;
    unsigned char s[512];
    if (!read_sector(f.file, 0, s))
        return f;
    f.what = medium_facts::kind::other;
    // Comes before the partition table, because a FAT boot sector can end in the same two
    // signature bytes and would then be read as a table. A partition number in the name skips
    // this.
    if (int bits = fat_bits_of(s); bits && wanted == 0) {
        f.fat_bits = bits;
        f.what = size <= 2880 * 1024 ? medium_facts::kind::diskette_image : medium_facts::kind::bare_volume;
        return f;
    }
    if (s[510] != 0x55 || s[511] != 0xAA)
        return f;
    // The first entry by each of three rules: one with a size, one of the types 0x01, 0x04 or
    // 0x06, and one dos_type accepts. They are found independently of the entry that is chosen.
    int first_sized = 0, first_fat = 0, first_dos = 0;
    for (int i = 1; i <= 4; ++i) {
        const unsigned char* e = s + 446 + 16 * (i - 1);
        if (!first_sized && le32(e + 12) != 0)
            first_sized = i;
        if (!first_fat && (e[4] == 0x01 || e[4] == 0x04 || e[4] == 0x06))
            first_fat = i;
        if (!first_dos && dos_type(e[4]))
            first_dos = i;
        // With a number in the name that entry is chosen whatever its type, otherwise the first
        // one dos_type accepts. A number such as 5 matches none, and the medium stays "other".
        if (!f.partition && (wanted ? i == wanted : dos_type(e[4])))
            f.partition = i;
    }
    if (!f.partition)
        return f;
    f.what = medium_facts::kind::partitioned_disk;
    // Records whether each of the three rules would have led to the chosen partition as well.
    f.first_sized = f.partition == first_sized;
    f.first_fat = f.partition == first_fat;
    f.first_dos = f.partition == first_dos;
    unsigned char b[512];
    // Entries are 16 bytes each from offset 446, so partition 2 is at 462.
    const unsigned char* e = s + 446 + 16 * (f.partition - 1);
    // The start is widened to 64 bits before it is multiplied, since sector 8388608 already lies
    // at 4 GB. If the sector cannot be read, fat_bits is left as it was.
    if (read_sector(f.file, std::uint64_t{le32(e + 8)} * 512, b))
        f.fat_bits = fat_bits_of(b);
    return f;
}

}  // namespace dos
