#pragma once
// The wizard's state record CONFIG and its file
// ~/.config/Talvex/firstusersetup.json: which stages are finished.
#include <string>

#include "core/json_util.hpp"

// Read once at start; changed in place by the writers; every reader asks
// this record, never the file.
extern pellum::ordered_json CONFIG;

std::string state_file_path();

// Loads the file into CONFIG. A missing file gives an empty record; a file
// that cannot be read, is not valid JSON or is nested deeper than
// pellum::kJsonMaxDepth throws (start-up then ends). Any other valid JSON is
// taken as it stands, integers kept to the digit; the stage choice rejects
// a non-object.
void load_state_file();

// Creates ~/.config/Talvex as needed and replaces the file, atomically, with
// the whole record: indent 4, members in read order, no final line feed.
// Throws on failure; the old file then stays whole. A written form past
// pellum::rewrite_bound of the file as read is such a failure.
void write_state_file();

// Sets each key to true (keeping the place of one that exists), then writes.
void mark_done_and_write(std::initializer_list<const char*> keys);
