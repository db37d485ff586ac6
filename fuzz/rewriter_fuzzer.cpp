// The state editor on an arbitrary file: recording a state for one of the
// queues read changes that queue's two state values and nothing else the
// reader sees; every line outside its section stays byte for byte, and so do
// the section's own lines other than the state lines; recording the same
// state again changes nothing.
#include "config_editor.h"
#include "fuzz_support.h"

using namespace fuzz_support;

namespace {

std::vector<JobQueueEntry *> entries(JobQueueNode *list)
{
    std::vector<JobQueueEntry *> found;
    for (JobQueueNode *node = list; node != nullptr; node = node->next)
        found.push_back(node->entry);
    return found;
}

// Whether a line assigns EnabledState or RequestedState, by a model of the
// reader's rule written apart from the store's code.
bool is_state_line(std::string_view raw)
{
    std::string_view text = raw.substr(0, raw.find_first_of(std::string_view("\r\n\0", 3)));
    size_t equals = text.find('=');
    if (equals == text.npos) return false;
    std::string_view key = text.substr(0, equals);
    while (!key.empty() && model_blank(key.front())) key.remove_prefix(1);
    while (!key.empty() && model_blank(key.back())) key.remove_suffix(1);
    return same_ignoring_case(key, "EnabledState") || same_ignoring_case(key, "RequestedState");
}

struct Split {
    std::vector<std::string_view> before, section, after;
};

// The lines before the n-th job queue header, that section (header
// included), and the lines from the next header on.
Split split_at_section(std::string_view content, size_t n)
{
    Split split;
    size_t seen = 0;
    int part = 0;
    bool inOther = false;
    for (std::string_view line : split_lines(content)) {
        Kind kind = model_kind(line);
        if (kind != Kind::Other) {
            // A header without its bracket after another section opens none.
            bool opens = kind == Kind::JobQueueHeader && !(inOther && model_unclosed(line));
            inOther = !opens;
            if (!opens) kind = Kind::OtherHeader;
        }
        if (part == 0 && kind == Kind::JobQueueHeader && seen++ == n)
            part = 1;
        else if (part == 1 && kind != Kind::Other)
            part = 2;
        (part == 0 ? split.before : part == 1 ? split.section : split.after).push_back(line);
    }
    return split;
}

std::vector<std::string> without_state_lines(const std::vector<std::string_view> &lines)
{
    std::vector<std::string> kept;
    for (std::string_view line : lines)
        if (!is_state_line(line)) kept.emplace_back(line);
    return kept;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string &path = work_dir().config();
    write_file(path, data, size);
    const std::string old(reinterpret_cast<const char *>(data), size);

    JobQueueNode *before = nullptr;
    FUZZ_CHECK(read_job_queue_file(path.c_str(), &before) == 0);
    std::vector<JobQueueEntry *> was = entries(before);
    const int32_t state = static_cast<int32_t>(size % 65536);
    const std::string value = std::to_string(state);
    const JobQueueSetting edit[] = {{"EnabledState", value.c_str()},
                                    {"RequestedState", value.c_str()}};

    if (was.empty()) {
        const char *const keys[JQ_KEY_COUNT] = {"q", "S", "C", "host"};
        FUZZ_CHECK(edit_job_queue_file(path.c_str(), keys, edit, 2) == JobQueueEdit::NoQueue);
        FUZZ_CHECK(read_file(path) == old);
        free_JobQueue_list(before);
        return 0;
    }
    // The queue to change, and the first section with its keys, which is the
    // one a state change records into.
    const JobQueueEntry *chosen = was[size % was.size()];
    size_t target = 0;
    while (!JobQueue_has_keys(was[target], chosen->Name, chosen->SystemCreationClassName,
                              chosen->CreationClassName, chosen->SystemName))
        ++target;
    const char *const keys[JQ_KEY_COUNT] = {chosen->Name, chosen->SystemCreationClassName,
                                            chosen->CreationClassName, chosen->SystemName};
    FUZZ_CHECK(edit_job_queue_file(path.c_str(), keys, edit, 2) == JobQueueEdit::Done);

    JobQueueNode *after = nullptr;
    FUZZ_CHECK(read_job_queue_file(path.c_str(), &after) == 0);
    std::vector<JobQueueEntry *> now = entries(after);
    FUZZ_CHECK(now.size() == was.size());
    for (size_t i = 0; i < now.size(); ++i) {
        check_entry(now[i]);
        if (i != target) {
            FUZZ_CHECK(same_entry(was[i], now[i]));
            continue;
        }
        FUZZ_CHECK(now[i]->EnabledState == state && now[i]->RequestedState == state);
        JobQueueEntry expected = *was[i];
        expected.EnabledState = state;
        expected.RequestedState = state;
        FUZZ_CHECK(same_entry(&expected, now[i]));
    }

    const std::string written = read_file(path);
    Split a = split_at_section(old, target), b = split_at_section(written, target);
    FUZZ_CHECK(a.before == b.before);
    FUZZ_CHECK(a.after == b.after);
    std::vector<std::string> oldLines = without_state_lines(a.section);
    std::vector<std::string> newLines = without_state_lines(b.section);
    // A file that ended without a line end gets one before an added line:
    // the line end of the last line that has one (LF in a file without any).
    const size_t lastFeed = old.rfind('\n');
    const std::string fileEnd =
        lastFeed != old.npos && lastFeed > 0 && old[lastFeed - 1] == '\r' ? "\r\n" : "\n";
    if (!oldLines.empty() && oldLines.back().back() != '\n' && newLines.size() == oldLines.size() &&
        newLines.back() == oldLines.back() + fileEnd)
        newLines.back() = oldLines.back();
    FUZZ_CHECK(oldLines == newLines);
    // Each state line of the section takes the new value in place of its own;
    // at most two lines are added.
    size_t stateLines = 0;
    for (std::string_view line : a.section) stateLines += is_state_line(line) ? 1 : 0;
    FUZZ_CHECK(written.size() <= old.size() + stateLines * value.size() +
                                     2 * sizeof "\tRequestedState \t= \t65535\r\n");

    // Recording the same state again is a fixed point.
    FUZZ_CHECK(edit_job_queue_file(path.c_str(), keys, edit, 2) == JobQueueEdit::Done);
    FUZZ_CHECK(read_file(path) == written);

    free_JobQueue_list(before);
    free_JobQueue_list(after);
    return 0;
}
