// The fault sweep and its whole-or-none checks.
#include "fault_sweep.h"

#include <set>

#include "pc/dos_services.h"

// Repeats an operation with a fault at a later place each time, and judges the files left behind.
// The caller's run gets the place n and returns whether the fault struck, which fails_at tells for
// work in this process and fault_happened for a scenario. An operation of five steps, swept from 1
// by 1, takes six runs: five faulted, and a sixth that gets through. The two map checks differ in
// strictness: before_or_after wants one state for all files together, each_before_or_after lets
// every file be in either.
sweep_tally sweep_faults(const fault_sweep& sweep, const std::function<bool(int n)>& run)
{
    sweep_tally tally;
    // Failures from before the sweep are not the sweep's to stop at.
    const bool failed_before = testing::Test::HasFailure();
    for (int n = sweep.first; sweep.last == 0 || n <= sweep.last; n += sweep.step) {
        if (n >= sweep.limit) {
            ADD_FAILURE() << "still a fault at " << sweep.what << " " << n << ": the run never gets through";
            break;
        }
        SCOPED_TRACE(std::string(sweep.what) + " " + std::to_string(n));
        ++tally.runs;
        bool faulted = run(n);
        tally.faulted += faulted;
        // The last run decides: a sweep ended by sweep.last while faults still hit leaves this
        // false.
        tally.got_through = !faulted;
        if (!faulted || (!failed_before && testing::Test::HasFailure()))
            break;
    }
    return tally;
}

bool fails_at(int n, const std::function<void()>& op)
{
    // The count is taken as a difference because it runs on across calls. If op makes 4
    // operations, n = 4 gives true and n = 5 false.
    int before = dos::file_operations();
    dos::fail_file_operation(n);
    op();
    // Turns off a countdown that op did not use up, so that it cannot hit the caller's checks.
    dos::fail_file_operation(0);
    // The failed operation is counted too.
    return dos::file_operations() - before >= n;
}

bool fault_happened(const scenario_result& r, const scenario_options& o)
{
    // A kill is asked about first and read from r.killed. Otherwise the place of the fault must
    // lie within the operations counted on the final screen; 0 means no fault was asked for.
    if (o.kill_at_operation > 0 || o.kill_at_image_write > 0)
        return r.killed;
    return o.fail_file_operation > 0 && o.fail_file_operation <= r.final_screen.file_operations;
}

namespace {

// The names in either map.
std::set<std::string> names_of(const file_map& a, const file_map& b)
{
    std::set<std::string> names;
    for (const auto& [name, bytes] : a)
        names.insert(name);
    for (const auto& [name, bytes] : b)
        names.insert(name);
    return names;
}

// What a file holds in a state, told short: absent, or its size.
std::string told(const file_map& state, const std::string& name)
{
    auto it = state.find(name);
    return it == state.end() ? "absent" : std::to_string(it->second.size()) + " bytes";
}

// Absent from both counts as the same, while absent and empty differ.
bool same_in(const file_map& a, const file_map& b, const std::string& name)
{
    auto ia = a.find(name), ib = b.find(name);
    if (ia == a.end() || ib == b.end())
        return ia == a.end() && ib == b.end();
    return ia->second == ib->second;
}

}  // namespace

testing::AssertionResult before_or_after(const file_map& now, const file_map& before, const file_map& after)
{
    if (now == before || now == after)
        return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << "neither the state before nor the one after:";
    // Taking the names of both maps reports lost files as well as extra ones.
    for (const std::string& name : names_of(now, before)) {
        if (!same_in(now, before, name))
            failure << "\n  " << name << " differs from before (" << told(now, name) << ", was " << told(before, name)
                    << ")";
    }
    for (const std::string& name : names_of(now, after)) {
        if (!same_in(now, after, name))
            failure << "\n  " << name << " differs from after (" << told(now, name) << ", should be "
                    << told(after, name) << ")";
    }
    return failure;
}

testing::AssertionResult each_before_or_after(const file_map& now, const file_map& before, const file_map& after)
{
    testing::AssertionResult failure = testing::AssertionFailure();
    bool failed = false;
    // Names come from all three maps, so a file missing now but present before and after is still
    // caught.
    std::set<std::string> names = names_of(now, before);
    for (const auto& [name, bytes] : after)
        names.insert(name);
    for (const std::string& name : names) {
        if (same_in(now, before, name) || same_in(now, after, name))
            continue;
        failed = true;
        failure << "\n  " << name << " is half-done: " << told(now, name) << ", before " << told(before, name)
                << ", after " << told(after, name);
    }
    return failed ? failure : testing::AssertionSuccess();
}
