// What the store's units share among themselves and nobody else uses.
#ifndef JOBQUEUE_STORE_INTERNAL_H
#define JOBQUEUE_STORE_INTERNAL_H

#include <stddef.h>

#include <string_view>

#include "JobQueue.h"

namespace jobqueue_store {

// ---- Record list (record_list.cpp; JobQueue.cpp traces it) ---------------

// Appends a node holding a fresh entry with a known system name behind the
// last node from `slot` on; 0 with *added the node, 1 when memory runs out.
int append_record(JobQueueNode **slot, const char *systemName, JobQueueNode **added);
// append_record traced as AppendJobQueueList.
int append_traced(JobQueueNode **slot, const char *systemName, JobQueueNode **added);

// ---- Values (value_rules.cpp; JobQueue.cpp traces them) -------------------

// One assignment into an entry; 0, or 1 when memory for a list runs out.
// `terminated`: a NUL follows the value, as GetArrayCount needs it.
int store_value(JobQueueEntry *entry, int field, std::string_view value, bool terminated);
// store_value traced as FillJobQueueValues; a null entry changes nothing.
int fill_traced(JobQueueEntry *entry, int field, std::string_view value, bool terminated);
// The file's own bytes of a Name value, cut as the field cuts: valid UTF-8
// as published (before a character that does not fit whole), any other text
// at the field's capacity in bytes.
void keep_file_name(char (&kept)[sizeof JobQueueEntry::Name], std::string_view value);

// ---- Lines (line_parser.cpp) ----------------------------------------------

// Parses the line p[0, size), which the parse may write into, p[size]
// included. Without `ranges`, an assignment's valueBegin and valueEnd are
// left 0: the reader has no use for them.
void parse_in_place(char *p, size_t size, JobQueueLine *out, bool ranges = false);
// Whether a line can be a header or an assignment to one of the three keys
// the file gives. Any other line can be passed over unparsed by a read that
// wants only the keys.
bool may_hold_key(std::string_view line);

// ---- Reading (JobQueue.cpp) -----------------------------------------------

// The trace's note on why the file at `path` could not be read: an errno,
// or 0 for a path that names no regular file.
void trace_unreadable(const char *path, int cause);

}  // namespace jobqueue_store

#endif  // JOBQUEUE_STORE_INTERNAL_H
