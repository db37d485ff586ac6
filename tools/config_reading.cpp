/*
 * Opens a configuration file for reading and turns a failure into words: the text of the error
 * when a cause was set, otherwise that it is no regular file.
 */
#include "config_reading.h"

#include <string.h>
#include <sys/stat.h>

namespace jobqueue_config {

bool open_regular_file(const std::string &path, jobqueue_io::UniqueFd *fd, std::string *error)
{
    struct stat info;
    int cause = 0;
    fd->reset(JobQueue_open_regular(path.c_str(), &info, &cause));
    if (fd->get() >= 0) return true;
    *error = cause != 0 ? strerror(cause) : "not a regular file";
    return false;
}

bool readable(const std::string &path, std::string *error)
{
    jobqueue_io::UniqueFd fd;
    return open_regular_file(path, &fd, error);
}

}  // namespace jobqueue_config
