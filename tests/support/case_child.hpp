#pragma once

#include "platform/process.hpp"

#include <string>

namespace vantrix::test {

// A command that runs the case `test` of this test executable again, alone (a disabled case
// too), with none of the case selection the parent was started with: GoogleTest reads its
// filter, sharding, repeats, shuffling and output file from the environment as well as from
// its arguments, and a child that inherited them would run other cases, or none, or write over
// the parent's report.
platform::Command case_child(const std::string& test);

// Unsets, in `cmd`'s environment, every variable by which GoogleTest selects cases or writes
// reports.
void drop_case_selection(platform::Command& cmd);

}  // namespace vantrix::test
