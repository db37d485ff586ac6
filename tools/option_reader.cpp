#include "option_reader.h"

#include <string.h>

#include <string_view>

OptionReader::OptionReader(int argc, char **argv, const char *shortOptions,
                           const option *longOptions, Order order, bool joinedValues)
    : argc_(argc),
      argv_(argv),
      // "+": getopt_long reads only the argument it is given (next() hands
      // out the operands itself); ":": a missing value is told from an
      // unknown option.
      shortOptions_(std::string("+:") + shortOptions),
      longOptions_(longOptions),
      order_(order),
      joinedValues_(joinedValues)
{
    opterr = 0;  // the tools word their own messages
    optind = 1;
}

bool OptionReader::spelled_in_full(const char *arg) const
{
    std::string_view text(arg);
    if (text.size() < 2 || text[0] != '-') return false;
    if (text[1] != '-')
        return text.size() == 2 && text[1] != ':' && shortOptions_.find(text[1], 2) != text.npos;
    std::string_view name = text.substr(2, text.find('=') - 2);
    if (name.size() != text.size() - 2 && !joinedValues_) return false;
    for (const option *o = longOptions_; o->name != nullptr; ++o)
        if (name == o->name) return true;
    return false;
}

OptionReader::Item OptionReader::next()
{
    if (optind >= argc_) return {Kind::End};
    const char *arg = argv_[optind];
    const bool dash = strcmp(arg, "-") == 0;
    if (optionsEnded_ || arg[0] != '-' || (dash && order_ == Order::Anywhere)) {
        if (order_ == Order::First) return {Kind::End};
        ++optind;
        return {Kind::Operand, 0, arg};
    }
    if (strcmp(arg, "--") == 0) {
        ++optind;
        optionsEnded_ = true;
        return next();
    }
    if (!spelled_in_full(arg)) {
        ++optind;
        return {Kind::Unknown, 0, arg};
    }
    int code = getopt_long(argc_, argv_, shortOptions_.c_str(), longOptions_, nullptr);
    if (code == -1) {  // not an option after all, which the checks above rule out
        ++optind;
        return {Kind::Unknown, 0, arg};
    }
    if (code == ':') return {Kind::MissingValue, 0, arg};
    if (code == '?') return {Kind::Unknown, 0, arg};  // a value for one that takes none
    return {Kind::Option, code, arg, optarg};
}
