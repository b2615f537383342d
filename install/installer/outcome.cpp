// The outcomes of the flows and how the program leaves each as it ends.
#include "installer/outcome.h"

#include "installer/account.h"

#include <utility>

#include "installer/common.h"
#include "pc/console/console.h"
#include "pc/console/screen.h"
#include "pc/drives/drives.h"
#include "pc/interpreter/environment.h"
#include "pc/log/log.h"

namespace installer {

outcome going_on()
{
    return {};
}

outcome cancelled()
{
    return {ending::cancelled, 0, {}};
}

outcome complete(closing_text closing)
{
    return {ending::complete, 0, std::move(closing)};
}

outcome not_complete(closing_text closing)
{
    return {ending::not_complete, 1, std::move(closing)};
}

outcome refused(closing_text closing)
{
    return {ending::refused, 1, std::move(closing)};
}

void show_closing(const outcome& o)
{
    const closing_text& c = o.closing;
    // A check run tells what would fail, in the words a real run ends with.
    if (o.kind == ending::not_complete || o.kind == ending::refused) {
        std::string what = !c.failure.empty() ? c.failure : c.output + c.screen;
        for (int drive : c.problem_drives)
            if (std::string problem = dos::drive_problem(drive); !problem.empty())
                what += "\n" + problem;
        note_failure(what);
    }
    if (!c.error_line.empty())
        dos::tell_standard_error(c.error_line);
    if (!c.failure.empty())
        dos::log_entry("failure: " + c.failure);
    // The PC is left with the command interpreter it started with.
    if (o.kind == ending::cancelled)
        dos::set_environment("COMSPEC=A:\\COMMAND.COM");
    if (c.clear) {
        dos::restore_normal_attribute();
        dos::clear_screen();
    }
    if (!c.output.empty())
        dos::standard_output(c.output);
    dos::console_write(c.screen);
    write_drive_problems(c.problem_drives);
    dos::console_write(c.last);
}

}  // namespace installer
