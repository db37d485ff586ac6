// jobqueue-config get and set: one queue's published properties shown, or
// changed under the provider's lock with its in-place edit. Both answer on
// standard output and error with the tool's exit statuses.
#ifndef JOBQUEUE_CONFIG_COMMANDS_H
#define JOBQUEUE_CONFIG_COMMANDS_H

#include <string>
#include <vector>

#include "config_selection.h"

namespace jobqueue_config {

// Prints the selected queue's properties as KEY=VALUE lines, or the value
// of `key` alone (letter case ignored) when it is not null.
int get(const std::string &path, const Selection &selection, const char *key, bool quiet);

// Sets the KEY=VALUE `arguments` on the selected queue, all or none.
int set(const std::string &path, const Selection &selection,
        const std::vector<std::string> &arguments, bool quiet);

}  // namespace jobqueue_config

#endif  // JOBQUEUE_CONFIG_COMMANDS_H
