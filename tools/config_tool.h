// What every part of jobqueue-config shares: its name in messages and its
// exit statuses, as its manual page documents them.
#ifndef JOBQUEUE_CONFIG_TOOL_H
#define JOBQUEUE_CONFIG_TOOL_H

namespace jobqueue_config {

constexpr char kProgram[] = "jobqueue-config";

constexpr int kClean = 0;
// One status with one meaning per command: check found something to warn
// about; get and set found no such queue or key, or refused the change.
constexpr int kWarnedOrRefused = 1;
constexpr int kUsage = 2;       // also: the file cannot be read
constexpr int kNotWritten = 3;  // set: lock not had or file not replaceable; unchanged

}  // namespace jobqueue_config

#endif  // JOBQUEUE_CONFIG_TOOL_H
