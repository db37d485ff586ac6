#include <errno.h>
#include <stdio.h>

#include <optional>

#include "JobQueue.h"
#include "config_commands.h"
#include "config_editor.h"
#include "config_lock.h"
#include "config_reading.h"
#include "config_settings.h"
#include "config_tool.h"
#include "message_text.h"
#include "rename_rule.h"

namespace jobqueue_config {

namespace {

// Writes the settings into the queue's section; the caller holds the lock.
int apply(const std::string &path, const JobQueueEntry &queue, const std::vector<Setting> &settings)
{
    const char *const keys[JQ_KEY_COUNT] = {queue.Name, queue.SystemCreationClassName,
                                            queue.CreationClassName, queue.SystemName};
    std::vector<JobQueueSetting> edits;
    for (const Setting &s : settings) edits.push_back({name_of(s.field), s.written.c_str()});
    JobQueueEditFailure failure;
    switch (
        edit_job_queue_file(path.c_str(), keys, edits.data(), edits.size(), nullptr, &failure)) {
    case JobQueueEdit::Done: return kClean;
    case JobQueueEdit::NoQueue:  // cannot happen under the lock, unless a writer ignores it
        fprintf(stderr, "%s: %s: the queue is gone; the file was changed without the lock\n",
                kProgram, path.c_str());
        return kNotWritten;
    case JobQueueEdit::Unreadable:
        fprintf(stderr, "%s: %s: cannot read\n", kProgram, path.c_str());
        return kUsage;
    case JobQueueEdit::Failed: break;
    }
    if (!failure.attribute.empty()) {
        fprintf(stderr,
                "%s: %s: cannot be replaced: the new file cannot be given its extended "
                "attribute %s: %s; it is unchanged\n",
                kProgram, path.c_str(), failure.attribute.c_str(), cause_of(failure.error).c_str());
        return kNotWritten;
    }
    if (failure.error != 0) {
        fprintf(stderr, "%s: %s: cannot be replaced: %s; it is unchanged\n", kProgram, path.c_str(),
                cause_of(failure.error).c_str());
        return kNotWritten;
    }
    // No call failed: a rule refused (the path changed since it was judged),
    // or the file kept changing under a writer that ignores the lock.
    std::string refusal = JobQueue_change_refusal(path.c_str());
    if (!refusal.empty())
        fprintf(stderr, "%s: %s: refused: %s; the file is unchanged\n", kProgram, path.c_str(),
                refusal.c_str());
    else
        fprintf(stderr, "%s: %s: cannot be replaced; it is unchanged\n", kProgram, path.c_str());
    return kNotWritten;
}

// Each KEY=VALUE as the reader would read it back, or the refusal of the
// first that it would not.
int read_settings(const std::vector<std::string> &arguments, std::vector<Setting> *settings)
{
    for (const std::string &argument : arguments) {
        Setting setting;
        std::string why, read;
        if (!make_setting(argument, &setting, &why)) {
            fprintf(stderr, "%s: refused: %s\n", kProgram, why.c_str());
            return kWarnedOrRefused;
        }
        if (!read_back(setting, &read)) {
            fprintf(stderr, "%s: refused: the provider would not read %s %s back as given\n",
                    kProgram, name_of(setting.field), quoted(setting.value).c_str());
            return kWarnedOrRefused;
        }
        if (read != setting.value) {
            fprintf(stderr, "%s: refused: the provider would read %s %s as %s\n", kProgram,
                    name_of(setting.field), quoted(setting.value).c_str(), quoted(read).c_str());
            return kWarnedOrRefused;
        }
        for (const Setting &other : *settings)
            if (other.field == setting.field) {
                fprintf(stderr, "%s: refused: %s is given twice\n", kProgram,
                        name_of(setting.field));
                return kWarnedOrRefused;
            }
        settings->push_back(setting);
    }
    return kClean;
}

void report_lock_failure(const std::string &path, const JobQueueConfigLock &lock)
{
    if (lock.error() == ETIMEDOUT)
        fprintf(stderr,
                "%s: %s: cannot take the configuration lock %s.lock within %u seconds; "
                "the file is unchanged\n",
                kProgram, path.c_str(), path.c_str(), JobQueue_lock_timeout());
    else
        fprintf(stderr,
                "%s: %s: cannot take the configuration lock %s.lock: %s; the file is "
                "unchanged\n",
                kProgram, path.c_str(), path.c_str(),
                lock.unreadable()  ? "the file is gone or is no regular file"
                : lock.error() > 0 ? cause_of(lock.error()).c_str()
                                   : "the path rule refuses the path as it is now");
}

}  // namespace

int set(const std::string &path, const Selection &selection,
        const std::vector<std::string> &arguments, bool quiet)
{
    std::vector<Setting> settings;
    if (int status = read_settings(arguments, &settings); status != kClean) return status;

    // A missing file or a FIFO is told apart from a lock that cannot be had.
    std::string error;
    if (!readable(path, &error)) {
        fprintf(stderr, "%s: %s: cannot read: %s\n", kProgram, path.c_str(), error.c_str());
        return kUsage;
    }
    // The rules refuse before the lock, which is not taken through such a path.
    std::string refusal = JobQueue_change_refusal(path.c_str());
    if (!refusal.empty()) {
        fprintf(stderr, "%s: %s: refused: %s; the file is unchanged\n", kProgram, path.c_str(),
                refusal.c_str());
        return kNotWritten;
    }
    // Run by a state change's handler, the lock is its change's, which waits
    // for us: we write under it, and that change keeps what we wrote.
    std::optional<JobQueueConfigLock> lock;
    if (!JobQueue_lock_held_by_ancestor(path.c_str())) lock.emplace(path.c_str());
    if (lock && !lock->locked()) {
        report_lock_failure(path, *lock);
        return kNotWritten;
    }
    QueueList list;
    const JobQueueEntry *queue = nullptr;
    size_t matches = 0;
    if (int status = read_selected(path, selection, "refused: ", &list, &queue, &matches);
        status != kClean)
        return status;
    std::vector<Setting> changes;
    for (const Setting &s : settings) {
        if (!JobQueue_is_key_field(s.field)) {
            changes.push_back(s);
        } else if (s.value != JobQueue_text_field(queue, s.field)) {
            fprintf(
                stderr,
                "%s: refused: %s is one of the four keys that name the queue; it cannot be changed\n",
                kProgram, name_of(s.field));
            return kWarnedOrRefused;
        }
    }
    if (matches > 1 && !quiet) note_choice(list.head, selection, *queue, matches, "changing");
    if (changes.empty()) return kClean;
    return apply(path, *queue, changes);
}

}  // namespace jobqueue_config
