// The account's state, kept in the PC's (pc_state.h), and what the journal
// tells it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "pc/log/account.h"
#include "pc/log/journal.h"

namespace dos::internal {

// A folder named by the program.
struct account_place {
    std::string label;
    std::string dos_path;
    std::string host_path;
};

enum class account_outcome { none, made, replaced, removed };

// What one folder or file became over the whole journal.
struct net_change {
    std::string dos_path;
    std::string host_path;
    std::size_t first = 0;  // its first entry, for the order of the lines
    bool directory = false;
    bool existed = false;   // before the run
    bool exists = false;    // now
    account_outcome result() const
    {
        if (!existed && exists)
            return account_outcome::made;
        if (existed && exists)
            return account_outcome::replaced;
        return existed ? account_outcome::removed : account_outcome::none;
    }
};

// The journal folded so far, those that came to nothing included. Kept
// from one change to the next, so that each is folded in once.
struct folded_journal {
    std::vector<net_change> net;
    std::unordered_map<std::string, std::size_t> index;  // by host path
    std::size_t entries = 0;                             // of the journal folded in
};

// A named folder, or one the run made, with what happened to the files in
// it; the files themselves are not listed one by one.
struct folder_summary {
    std::string label;
    std::string dos_path;
    std::string host_path;
    std::size_t first = SIZE_MAX;
    bool made = false;
    std::size_t made_files = 0, replaced_files = 0, removed_files = 0;
    bool has_mark = false;  // the marked file (account_names) is among the files

    bool changed() const { return made || made_files + replaced_files + removed_files > 0; }
    std::string text(const std::string& mark) const;

    // Made by text(), from the fields above that do not change.
    mutable bool named = false;
    mutable std::string head = {}, tail = {};
};

// One line of the account, with the entry it stands at in the journal.
struct account_line {
    std::size_t first;
    std::string text;
};

// What the account says, before it is put in words.
struct account_view {
    std::vector<folder_summary> folders;
    std::vector<account_line> file_lines;
};

struct account_state {
    bool started = false;
    account_names names;
    std::vector<account_place> places;
    std::string tail;  // below the lines: set_account_tail
    folded_journal folded;
    // The view of the last change, kept so that the common change (one
    // more file made or replaced in a folder the account sums up) costs
    // the same however long the journal has grown; any other folds the
    // whole journal.
    account_view kept_view;
    bool view_kept = false;
};

// The journal has recorded c (record_change).
void account_after_change(const change& c);
// Entries went out of the journal (drop_changes_since): folded afresh.
void account_after_drop();

}  // namespace dos::internal
