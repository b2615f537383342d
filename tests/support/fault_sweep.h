// Fault simulation, as SQLite's test harness does it: the operation under
// test runs again and again with the 1st, 2nd, 3rd ... host operation made to
// fail, or the program killed there, until a run sees no fault. After each
// run the caller checks what it left: the disk as before or as after (whole
// or none), and an outcome the run may have.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "scenario.h"

// Which faults a sweep makes, one a run.
struct fault_sweep {
    const char* what = "failing operation";  // told with each run's failures
    int first = 1;    // the first operation to fail (what comes before is not under test)
    int step = 1;     // every step-th one from there: a long run sampled
    int last = 0;     // the last one to fail, even if the fault still hits; 0: until a run sees none
    int limit = 5000; // a run that still sees a fault here fails the test: it never gets through
};

struct sweep_tally {
    int runs = 0;              // runs made
    int faulted = 0;           // runs the fault happened in
    bool got_through = false;  // the last run saw no fault
};

// Calls run(n) for n = first, first + step, ...: run makes the n-th
// operation fail (or kills there), checks what it left and returns whether
// the fault happened. The sweep ends after a run without a fault, after
// last, or at the first run that fails a check (the ones after would mostly
// repeat it).
sweep_tally sweep_faults(const fault_sweep& sweep, const std::function<bool(int n)>& run);

// In this process: op runs with the n-th host file operation from now
// failing; true when the fault fell within op. The countdown is off after.
bool fails_at(int n, const std::function<void()>& op);

// A scenario run: the fault its options asked for happened (it was killed
// as asked, or the failing operation came within the run).
bool fault_happened(const scenario_result& r, const scenario_options& o);

using file_map = std::map<std::string, std::string>;  // name: bytes (or digest)

// Whole or none: the files are all as before or all as after.
testing::AssertionResult before_or_after(const file_map& now, const file_map& before, const file_map& after);
// None half-done: each file is as before (absent if it was) or as after
// (absent if it goes), whatever the others are.
testing::AssertionResult each_before_or_after(const file_map& now, const file_map& before, const file_map& after);
