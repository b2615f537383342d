// The words for a drive that cannot be used: every such line of the program
// comes from here.
#include <cstdlib>
#include <filesystem>

#include "pc/drives/drives.h"
#include "pc/media/image_drive.h"
#include "pc/pc_state.h"

namespace fs = std::filesystem;

namespace dos {

using namespace internal;

// Works from the letter towards the host: each check relies on the ones before it, and the first
// that fails gives the text. An empty result means the drive is ready.
std::string drive_problem(int drive)
{
    // Only 0 to 25 give a letter, so this comes before the letter is built: 2 gives "C:" and
    // DOS_DRIVE_C.
    if (drive < 0 || drive >= 26)
        return "there is no such drive letter";
    std::string letter = std::string(1, static_cast<char>('A' + drive)) + ":";
    std::string variable = "DOS_DRIVE_" + letter.substr(0, 1);
    if (drive >= drive_count)
        return letter + " is not a drive of this PC, which has A: to " + drive_letter(drive_count - 1) + ":";
    const drive_source* source = drive_source_of(drive);
    // A variable that is set overrides the configuration at boot, so the configuration is named as
    // the origin only without one.
    bool configured = source && !std::getenv(variable.c_str());
    if (!drive_exists(drive))
        return letter + " is not set up: " +
               (configured && !source->refusal.empty() ? source->refusal : variable + " is not in the environment");
    if (drive_ready(drive))
        return {};
    // An existing drive has at least one diskette, so the index is valid from here on.
    const drive_state& d = disk.drives[drive];
    std::size_t i = static_cast<std::size_t>(d.diskette);
    const std::string& folder = d.diskettes[i];
    std::string what;
    // boot_pc gives A: the start directory without filling given, so this must be tested before
    // given[i] is read.
    if (d.given.empty())
        what = letter + " is the directory the program started in, " + folder;
    else if (configured && d.diskettes.size() == 1)
        what = letter + " is " + d.given[i] + " (" + source->origin + ")";
    else if (configured)
        what = letter + " holds " + d.given[i] + " (" + std::to_string(i + 1) + " of " +
               std::to_string(d.diskettes.size()) + " in " + source->origin + ")";
    else if (d.diskettes.size() == 1)
        what = letter + " is " + variable + "=" + d.given[i];
    else
        what = letter + " holds " + d.given[i] + " (" + std::to_string(i + 1) + " of " +
               std::to_string(d.diskettes.size()) + " in " + variable + ")";
    // Asked before the folder checks, which would report an image as "a file, not a folder".
    if (std::string problem = image_problem(drive); !problem.empty())
        return what + ", which " + problem;
    std::error_code ec;
    fs::file_status st = fs::status(folder, ec);
    if (st.type() == fs::file_type::not_found)
        return what + ", which does not exist";
    if (st.type() == fs::file_type::regular)
        return what + ", a file, not a folder";
    // A directory that is there although the drive is not ready also counts as unreachable, then
    // without a system message.
    if (ec || st.type() == fs::file_type::directory)
        return what + ", which cannot be reached" + (ec ? " (" + ec.message() + ")" : "");
    return what + ", which is not a folder";
}

}  // namespace dos
