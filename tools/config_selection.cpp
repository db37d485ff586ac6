/*
 * Finds the queue a command is to work on by walking the record list and comparing the name and,
 * where given, the two class names. One predicate decides the match both when the first queue is
 * taken and when the note looks at the others, so both walks agree on what is selected. The queue
 * handed back is an entry of the caller's list, which must outlive its use.
 */
#include "config_selection.h"

#include <stdio.h>
#include <string.h>

#include "config_tool.h"
#include "message_text.h"

namespace jobqueue_config {

// On a read failure *queue and *matches keep what the caller put there; a selection without a
// match sets them to null and 0.
int read_selected(const std::string &path, const Selection &selection, const char *refused,
                  QueueList *list, const JobQueueEntry **queue, size_t *matches)
{
    if (read_job_queue_file(path.c_str(), &list->head) != 0) {
        fprintf(stderr, "%s: %s: cannot read\n", kProgram, path.c_str());
        return kUsage;
    }
    *matches = 0;
    *queue = select_queue(list->head, selection, matches);
    if (*queue == nullptr) {
        fprintf(stderr, "%s: %s%s: %s\n", kProgram, refused, path.c_str(),
                describe(selection).c_str());
        return kWarnedOrRefused;
    }
    return kClean;
}

namespace {

bool selects(const Selection &selection, const JobQueueEntry &e)
{
    // Texts must match exactly, case included; a null class name leaves its test out, so a
    // selection by name alone takes any class.
    return selection.name == e.Name &&
           (!selection.systemCreationClassName ||
            strcmp(selection.systemCreationClassName, e.SystemCreationClassName) == 0) &&
           (!selection.creationClassName ||
            strcmp(selection.creationClassName, e.CreationClassName) == 0);
}

}  // namespace

const JobQueueEntry *select_queue(const JobQueueNode *list, const Selection &selection,
                                  size_t *matches)
{
    const JobQueueEntry *first = nullptr;
    *matches = 0;
    for (; list != nullptr; list = list->next) {
        // The count goes up only on a match, and the walk continues past the first: with matches
        // at the second and fifth entries, first stays on the second and *matches ends at 2.
        if (selects(selection, *list->entry) && ++*matches == 1) first = list->entry;
    }
    return first;
}

std::string describe(const Selection &selection)
{
    std::string text = "no job queue named " + quoted(selection.name);
    if (selection.systemCreationClassName)
        text += std::string(" with SystemCreationClassName ") +
                quoted(selection.systemCreationClassName);
    if (selection.creationClassName)
        text += std::string(" with CreationClassName ") + quoted(selection.creationClassName);
    return text;
}

// Only the options that tell the others apart from the taken one are
// suggested; queues with its four keys cannot be chosen at all.
void note_choice(const JobQueueNode *list, const Selection &selection, const JobQueueEntry &taken,
                 size_t matches, const char *doing)
{
    size_t sameKeys = 0;
    bool otherSystemClass = false, otherClass = false;
    for (; list != nullptr; list = list->next) {
        const JobQueueEntry &e = *list->entry;
        // Compared by address, since another entry may hold the same keys; `taken` must therefore
        // be an entry of this list and not a copy.
        if (&e == &taken || !selects(selection, e)) continue;
        bool sameSystemClass =
            strcmp(e.SystemCreationClassName, taken.SystemCreationClassName) == 0;
        bool sameClass = strcmp(e.CreationClassName, taken.CreationClassName) == 0;
        // Different queues may set the two flags, so both options can be suggested although no
        // single queue differs in both.
        otherSystemClass |= !sameSystemClass;
        otherClass |= !sameClass;
        sameKeys += sameSystemClass && sameClass;
    }
    std::string text = std::to_string(matches) + " job queues are named " + quoted(selection.name) +
                       "; " + doing + " the first (SystemCreationClassName " +
                       quoted(taken.SystemCreationClassName) + ", CreationClassName " +
                       quoted(taken.CreationClassName) + ")";
    if (otherSystemClass && otherClass)
        text += "; --system-creation-class and --creation-class choose another";
    else if (otherSystemClass)
        text += "; --system-creation-class chooses another";
    else if (otherClass)
        text += "; --creation-class chooses another";
    if (sameKeys > 0)
        text += "; " + std::to_string(sameKeys) + (sameKeys == 1 ? " has" : " have") +
                " the same four keys as the first, which no option and no request to the "
                "provider can reach ('check' gives the lines)";
    fprintf(stderr, "%s: note: %s\n", kProgram, text.c_str());
}

}  // namespace jobqueue_config
