// jobqueue-config check: the file read as the provider reads it, with a
// warning for every line the reader ignores or alters.
#ifndef JOBQUEUE_CONFIG_CHECK_H
#define JOBQUEUE_CONFIG_CHECK_H

#include <stdio.h>

#include <string>

namespace jobqueue_config {

// Checks the file at `path`: prints the queues the provider publishes from
// it and a summary line on `out`, the warnings (PATH:LINE: warning: ...) on
// `err`; with `quiet`, nothing. kClean, kWarnedOrRefused when there is a
// warning, kUsage when the file cannot be read or is not a regular file.
int check_file(const std::string &path, bool quiet, FILE *out, FILE *err);

}  // namespace jobqueue_config

#endif  // JOBQUEUE_CONFIG_CHECK_H
