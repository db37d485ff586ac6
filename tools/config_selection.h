// Which queue get and set work on: the first with the given Name, narrowed
// by the SELECT options, and the note when several are named.
#ifndef JOBQUEUE_CONFIG_SELECTION_H
#define JOBQUEUE_CONFIG_SELECTION_H

#include <stddef.h>

#include <string>

#include "JobQueue.h"
#include "config_reading.h"

namespace jobqueue_config {

struct Selection {
    std::string name;
    const char *systemCreationClassName = nullptr;  // null: any
    const char *creationClassName = nullptr;
};

// The first queue the selection names, and how many it names.
const JobQueueEntry *select_queue(const JobQueueNode *list, const Selection &selection,
                                  size_t *matches);

// Reads the file into `list` and takes the queue the selection names: kClean
// with *queue and *matches set, or the exit status once standard error says
// why (`refused` stands before the path when no queue is named: "" or
// "refused: ").
int read_selected(const std::string &path, const Selection &selection, const char *refused,
                  QueueList *list, const JobQueueEntry **queue, size_t *matches);

// "no job queue named ...", with the values the selection asks for.
std::string describe(const Selection &selection);

// Notes on standard error, for a selection that names several queues, that
// the first is taken (`doing` says what is done with it: "showing") and
// which options tell the others apart from it.
void note_choice(const JobQueueNode *list, const Selection &selection, const JobQueueEntry &taken,
                 size_t matches, const char *doing);

}  // namespace jobqueue_config

#endif  // JOBQUEUE_CONFIG_SELECTION_H
