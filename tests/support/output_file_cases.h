// The files DEBUG_PROVIDER_FILE may name, for the trace and for the state
// handler's output: which are used and which leave the output on standard
// output, and what the refused ones must keep.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct OutputFileCase {
    std::string what;
    std::string path;    // what DEBUG_PROVIDER_FILE names
    bool used = false;   // the output goes to path; otherwise to standard output
    std::string before;  // a used file's content before the call (output is appended)
    std::string kept;    // a file a refused case must leave as it was ...
    std::string keptContent;
    std::string absent;   // ... and one it must not create
    int fifoReader = -1;  // a refused FIFO's open read end: nothing may arrive there
    std::string made;     // a file made outside dir, removed by release_output_file_cases
};

// Builds every case in dir (a fresh directory the caller owns), named by its
// real path. The cases that need another account are built only when running
// as root; the others are listed in *skipped with the reason.
std::vector<OutputFileCase> output_file_cases(const std::string &dir,
                                              std::vector<std::string> *skipped);

// Closes what the cases keep open.
void release_output_file_cases(std::vector<OutputFileCase> &cases);

// Checks what a case must hold after the call; output is what the call
// wrote where it went.
void expect_output_file_case(const OutputFileCase &c, const std::string &output);

}  // namespace test_support
