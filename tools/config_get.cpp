/*
 * Prints one queue's properties, or a single value, after readable and read_selected have each had
 * the chance to end the call with their own status. Quiet drops only the note about several
 * matches; errors still go to standard error.
 */
#include <stdio.h>

#include "JobQueue.h"
#include "config_commands.h"
#include "config_listing.h"
#include "config_reading.h"
#include "config_tool.h"
#include "message_text.h"

namespace jobqueue_config {

int get(const std::string &path, const Selection &selection, const char *key, bool quiet)
{
    std::string error;
    if (!readable(path, &error)) {
        fprintf(stderr, "%s: %s: cannot read: %s\n", kProgram, path.c_str(), error.c_str());
        return kUsage;
    }
    QueueList list;
    const JobQueueEntry *entry = nullptr;
    size_t matches = 0;
    if (int status = read_selected(path, selection, "", &list, &entry, &matches); status != kClean)
        return status;
    if (matches > 1 && !quiet) note_choice(list.head, selection, *entry, matches, "showing");
    // With a key, the first name that matches prints its bare value and returns, so getting past
    // the loop with a key means nothing matched.
    for (const auto &[name, value] : published(*entry)) {
        if (key == nullptr) {
            printf("%s=%s\n", name.c_str(), value.c_str());
        } else if (JobQueue_equal_ignoring_case(key, name)) {
            printf("%s\n", value.c_str());
            return kClean;
        }
    }
    if (key != nullptr) {
        fprintf(stderr, "%s: unknown key %s\n", kProgram, quoted(key).c_str());
        return kWarnedOrRefused;
    }
    return kClean;
}

}  // namespace jobqueue_config
