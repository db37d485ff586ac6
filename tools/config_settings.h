// The KEY=VALUE arguments of set: each checked for what the provider would
// read back from the line it becomes, and the words for why a write failed.
#ifndef JOBQUEUE_CONFIG_SETTINGS_H
#define JOBQUEUE_CONFIG_SETTINGS_H

#include <string>

#include "config_reading.h"

namespace jobqueue_config {

struct Setting {
    int field;            // JQ_FIELD_*
    std::string value;    // the value as the reader is to store it
    std::string written;  // the text after "Key = ", as it goes into the file
};

// The setting for one KEY=VALUE, or false with the reason for refusing it.
bool make_setting(const std::string &argument, Setting *setting, std::string *why);

// What the reader stores from a line "Key = <written>", in the form of
// Setting::value; false when it would not take the line as this key at all.
bool read_back(const Setting &setting, std::string *read);

// The cause of a failed write in words, from the errno of the call that failed.
std::string cause_of(int error);

}  // namespace jobqueue_config

#endif  // JOBQUEUE_CONFIG_SETTINGS_H
