// The tools' options, read with getopt_long as the tools have always taken
// them: spelled in full, "--" ending the options. getopt_long alone would
// also take an abbreviation (--qu for --quiet), which a later option could
// make mean another, and short options run together (-qh).
#ifndef JOBQUEUE_TOOLS_OPTION_READER_H
#define JOBQUEUE_TOOLS_OPTION_READER_H

#include <getopt.h>

#include <string>

class OptionReader {
public:
    enum class Order {
        Anywhere,  // options and operands in any order (jobqueue-config)
        First,     // the first operand ends the options; "-" is an unknown option (cmpi-run)
    };
    enum class Kind { Option, Operand, Unknown, MissingValue, End };
    struct Item {
        Kind kind;
        int code = 0;                 // Option: its getopt code
        const char *text = nullptr;   // the argument as given
        const char *value = nullptr;  // Option that takes one: its value
    };

    // `shortOptions` as getopt takes them; `longOptions` ends with a zero
    // entry. With `joinedValues`, a long option's value may also be given
    // as --name=VALUE.
    OptionReader(int argc, char **argv, const char *shortOptions, const option *longOptions,
                 Order order, bool joinedValues);

    // The next option or operand; End after the last one, and with
    // Order::First at the first operand, which index() then names.
    Item next();
    // The index in argv of the argument next() reads next.
    int index() const { return optind; }

private:
    bool spelled_in_full(const char *arg) const;

    int argc_;
    char **argv_;
    std::string shortOptions_;  // with getopt's "+:" before them
    const option *longOptions_;
    Order order_;
    bool joinedValues_;
    bool optionsEnded_ = false;  // after "--"
};

#endif  // JOBQUEUE_TOOLS_OPTION_READER_H
