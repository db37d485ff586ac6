// jobqueue-config: checks the job queue configuration the way the provider
// reads it, shows what the provider publishes, and changes a queue's values
// under the provider's own lock with its own in-place edit.
//
// Built on the provider's store and device layer, so the published view, the
// system name and the written file are exactly the provider's. This file is
// the command line; each command has a file of its own.

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "JobQueue.h"
#include "config_check.h"
#include "config_commands.h"
#include "config_reading.h"
#include "config_selection.h"
#include "config_tool.h"
#include "message_text.h"
#include "option_reader.h"

namespace jobqueue_config {

namespace {

const char kUsageText[] =
    "usage: jobqueue-config check [--quiet] [--file FILE | FILE]\n"
    "       jobqueue-config get [--file FILE] [SELECT] [--quiet] QUEUE [KEY]\n"
    "       jobqueue-config set [--file FILE] [SELECT] [--quiet] QUEUE KEY=VALUE...\n"
    "\n"
    "Checks and edits the job queue configuration the way the provider reads it.\n"
    "FILE defaults to the provider's configuration, " JOBQUEUE_CONFIG_PATH
    ".\n"
    "\n"
    "  check   prints the queues the provider publishes and, on standard error,\n"
    "          a warning (FILE:LINE: warning: ...) for every line it ignores or\n"
    "          alters, and when a state change would be refused for the path\n"
    "          (FILE: warning: ...). Exit status 0: clean, 1: warnings, 2: the\n"
    "          file cannot be read or is not a regular file.\n"
    "  get     prints the published properties of the queue named QUEUE as\n"
    "          KEY=VALUE lines, or the value of KEY alone. Exit status 1 when the\n"
    "          queue or the key is unknown, 2 when the file cannot be read.\n"
    "  set     changes properties of the queue named QUEUE under the lock the\n"
    "          provider takes, rewriting only those lines of its section (a key\n"
    "          without a line gets one). OperationalStatus takes a list: 2,3 or\n"
    "          {2, 3}. Refused (exit status 1, file unchanged): an unknown queue\n"
    "          or key, a value the provider would read differently, a change of\n"
    "          Name, SystemCreationClassName or CreationClassName, SystemName.\n"
    "          Exit status 2: usage, file unreadable; 3: the lock was not had or\n"
    "          the file cannot be replaced (unchanged; the message says why: a\n"
    "          directory or link another account can change, a second hard link,\n"
    "          an immutable or append-only file or directory, a file mounted over\n"
    "          the path, a read-only file system, no space, ...). Run by the\n"
    "          handler of a state change, it writes under that change's lock.\n"
    "\n"
    "  QUEUE   a queue's Name. When several sections share it, the first one is\n"
    "          taken, and a note names the options that can choose another.\n"
    "  SELECT  narrows the choice to the queues with these values:\n"
    "          --system-creation-class VALUE, --creation-class VALUE\n"
    "  --file FILE  the file to check, show or change\n"
    "  -q, --quiet  check prints nothing; get and set print no note\n"
    "  -h, --help   shows this text\n"
    "  --version    shows the version\n";

int usage_error(const std::string &message)
{
    fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, message.c_str(), kProgram);
    return kUsage;
}

// Whether a QUEUE argument was most likely meant as the file (get and set
// take the file only with --file): it looks like a path or names a file,
// and the configuration holds no queue of that name.
bool meant_as_file(const std::string &path, const std::string &queue)
{
    struct stat info;
    bool looksLikePath = queue.find('/') != queue.npos ||
                         (queue.size() > 4 &&
                          JobQueue_equal_ignoring_case(queue.substr(queue.size() - 4), ".ini")) ||
                         (stat(queue.c_str(), &info) == 0 && S_ISREG(info.st_mode));
    if (!looksLikePath) return false;
    QueueList list;
    if (read_job_queue_keys(path.c_str(), &list.head) != 0) return true;
    for (const JobQueueNode *node = list.head; node != nullptr; node = node->next)
        if (queue == node->entry->Name) return false;
    return true;
}

// After a failed get or set: when QUEUE was meant as the file, the command
// that says so.
int with_file_hint(int status, const std::string &path, const std::string &command,
                   const std::vector<std::string> &args)
{
    if (status == kClean || !meant_as_file(path, args[0])) return status;
    std::string suggested = std::string(kProgram) + " " + command + " --file " + args[0];
    for (size_t i = 1; i < args.size(); ++i) suggested += " " + args[i];
    fprintf(stderr, "%s: note: %s is taken as a QUEUE; a file is given with --file: %s\n", kProgram,
            quoted(args[0]).c_str(), suggested.c_str());
    return status;
}

enum Option { kFile = 1, kSystemCreationClass, kCreationClass, kVersion };

const option kOptions[] = {
    {"file", required_argument, nullptr, kFile},
    {"system-creation-class", required_argument, nullptr, kSystemCreationClass},
    {"creation-class", required_argument, nullptr, kCreationClass},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

struct CommandLine {
    std::optional<std::string> file;
    bool quiet = false;
    std::optional<std::string> systemCreationClass, creationClass;
    std::vector<std::string> operands;  // the command and its arguments
};

// The command line read into `line`; an exit status when it is answered
// already (--help, --version, a usage error).
std::optional<int> read_command_line(int argc, char **argv, CommandLine *line)
{
    OptionReader options(argc, argv, "qh", kOptions, OptionReader::Order::Anywhere, true);
    for (OptionReader::Item item; (item = options.next()).kind != OptionReader::Kind::End;) {
        switch (item.kind) {
        case OptionReader::Kind::Operand: line->operands.push_back(item.text); continue;
        case OptionReader::Kind::Unknown:
            return usage_error("unknown option " + std::string(item.text));
        case OptionReader::Kind::MissingValue:
            return usage_error(std::string(item.text) + " needs a value");
        case OptionReader::Kind::Option:
        case OptionReader::Kind::End: break;
        }
        switch (item.code) {
        case 'h': fputs(kUsageText, stdout); return kClean;
        case kVersion: printf("%s %s\n", kProgram, JOBQUEUE_VERSION); return kClean;
        case 'q': line->quiet = true; break;
        case kFile: line->file = item.value; break;
        case kSystemCreationClass: line->systemCreationClass = item.value; break;
        case kCreationClass: line->creationClass = item.value; break;
        }
    }
    if (line->operands.empty()) return usage_error("no command");
    return std::nullopt;
}

int run(int argc, char **argv)
{
    CommandLine line;
    if (std::optional<int> answered = read_command_line(argc, argv, &line)) return *answered;
    const std::string &command = line.operands[0];
    std::vector<std::string> args(line.operands.begin() + 1, line.operands.end());
    const bool haveFile = line.file.has_value();
    const std::string path = haveFile ? *line.file : JobQueue_config_path();
    const bool quiet = line.quiet;

    // A queue is named as published, as a request names it: the file's own
    // bytes of a key that is not valid UTF-8 name it too.
    Selection selection;
    const std::string systemCreationClass =
        JobQueue_published_text(line.systemCreationClass.value_or(""));
    const std::string creationClass = JobQueue_published_text(line.creationClass.value_or(""));
    if (line.systemCreationClass) selection.systemCreationClassName = systemCreationClass.c_str();
    if (line.creationClass) selection.creationClassName = creationClass.c_str();

    if (command == "check") {
        if (args.size() > 1 || (args.size() == 1 && haveFile))
            return usage_error("check takes one FILE (as --file FILE or as its argument)");
        if (line.systemCreationClass || line.creationClass)
            return usage_error("check selects no queue");
        return check_file(args.empty() ? path : args[0], quiet, stdout, stderr);
    }
    if (command == "get") {
        if (args.empty() || args.size() > 2) return usage_error("get takes QUEUE [KEY]");
        selection.name = JobQueue_published_text(args[0]);
        int status = get(path, selection, args.size() == 2 ? args[1].c_str() : nullptr, quiet);
        return haveFile ? status : with_file_hint(status, path, command, args);
    }
    if (command == "set") {
        if (args.size() < 2) return usage_error("set takes QUEUE KEY=VALUE...");
        selection.name = JobQueue_published_text(args[0]);
        std::vector<std::string> settings(args.begin() + 1, args.end());
        for (const std::string &s : settings)
            if (s.find('=') == std::string::npos) {
                int status = usage_error("not KEY=VALUE: " + quoted(s));
                return haveFile ? status : with_file_hint(status, path, command, args);
            }
        int status = set(path, selection, settings, quiet);
        return haveFile ? status : with_file_hint(status, path, command, args);
    }
    return usage_error("unknown command " + quoted(command));
}

}  // namespace

}  // namespace jobqueue_config

int main(int argc, char **argv)
{
    // The store's trace writes to standard output, which is this tool's answer.
    unsetenv("DEBUG_PROVIDER");
    try {
        return jobqueue_config::run(argc, argv);
    } catch (const std::bad_alloc &) {
        fprintf(stderr, "%s: out of memory\n", jobqueue_config::kProgram);
        return jobqueue_config::kUsage;
    }
}
