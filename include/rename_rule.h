// Whether the rename that commits a change can replace the file: what would
// make rename(2) fail there, judged before the device is asked.
#ifndef JOBQUEUE_RENAME_RULE_H
#define JOBQUEUE_RENAME_RULE_H

#include <sys/types.h>

#include <string>

#include "path_rule.h"

// Why the new file could not be renamed over the file these facts describe,
// for a process of effective uid `self`; empty when nothing stands in the
// way. `file` and `directory` are descriptors of that file and its directory.
std::string JobQueue_rename_refusal(const JobQueuePathFacts &facts, int file, int directory,
                                    uid_t self);

// Why a change of the file at `path` is refused: the path rule first, then
// what the rename would fail on. What a state change, `set` and `check` all
// go by; empty when the path cannot be followed (reading it then says why).
std::string JobQueue_change_refusal(const char *path);

#endif  // JOBQUEUE_RENAME_RULE_H
