// The installation's part of the account: what it ends with below the PC's
// lines of changes.
#include "account.h"

#include <vector>

#include "pc/drives/drives.h"
#include "pc/log/account.h"

namespace installer {

namespace {

// What the account ends with, below its lines: "To start PRD in the emulator".
std::string closing_section;
// A check run's report below the account: the diffs, what would fail.
std::string config_diffs;
std::vector<std::string> failures;

void renew_tail()
{
    std::string text = config_diffs;
    if (!failures.empty()) {
        text += "What would fail:\n";
        for (const std::string& f : failures)
            text += "  " + f + "\n";
    }
    dos::set_account_tail(text + closing_section);
}

}  // namespace

void start_account()
{
    closing_section.clear();
    config_diffs.clear();
    failures.clear();
    dos::start_account({"CONFIG.SYS", "CONFIG.OLD", "DRVCFG.MEM"});
}

void note_config_diff(const std::string& diff)
{
    config_diffs += diff;
    if (!diff.empty() && diff.back() != '\n')
        config_diffs += '\n';
    renew_tail();
}

void note_failure(const std::string& line)
{
    if (!dos::check_mode())
        return;
    std::size_t from = 0;
    while (from < line.size()) {
        std::size_t end = line.find('\n', from);
        std::string part = line.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (!part.empty())
            failures.push_back(part);
        from = end == std::string::npos ? line.size() : end + 1;
    }
    renew_tail();
}

void close_account_with(const std::string& section)
{
    closing_section = section;
    renew_tail();
}

}  // namespace installer
