// What a replacement file keeps of the file it replaces, so it grants no one
// more than the original did.
#ifndef JOBQUEUE_FILE_ATTRIBUTES_H
#define JOBQUEUE_FILE_ATTRIBUTES_H

#include <sys/stat.h>

#include <string>

namespace jobqueue_file {

// The original's owner and group (as far as we may give them), then its mode:
// a change of owner clears the set-id bits. false with errno set.
bool keep_owner_and_mode(int fd, const struct stat &original);

// Gives `to` the extended attributes of `from`, as far as we may set them;
// false, with the attribute named in *failed and errno set, when one that
// decides access (an ACL under "system.", a label under "security.") cannot
// be read or set. Called after keep_owner_and_mode: a chmod after the ACL
// would rewrite its mask.
bool keep_extended_attributes(int from, int to, std::string *failed);

}  // namespace jobqueue_file

#endif  // JOBQUEUE_FILE_ATTRIBUTES_H
