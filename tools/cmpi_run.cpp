// cmpi-run: loads a CMPI provider library in the test broker and runs one
// client operation on it, printing the results.
#include <pwd.h>
#include <strings.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cmpimacs.h"
#include "option_reader.h"
#include "test_broker.h"

using namespace testbroker;

namespace {

// Exit statuses: 1 when the library or the operation failed, 2 when the command line was wrong.
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// The type names, the uint16 rule and the defaults for the principal and provider are carried out
// in parseArgument and parseOptions, so a change there needs one here.
const char kUsageText[] =
    "usage: cmpi-run [--user NAME] [--provider NAME] LIBRARY VERB PATH [ARGS...]\n"
    "       cmpi-run --help | --version\n"
    "\n"
    "Loads the CMPI provider LIBRARY and runs one operation on PATH,\n"
    "written [namespace:]Class[.Key=\"value\",...] (namespace root/cimv2 by default).\n"
    "\n"
    "Every request goes to the loaded provider, whatever its namespace and class:\n"
    "there is no registration here. A broker routes a request by the provider's\n"
    "registration and hands it only the classes it is registered for; the\n"
    "answer to another class is the provider's own, which a broker's client\n"
    "would not see.\n"
    "\n"
    "verbs:\n"
    "  ein PATH                      enumerate instance names\n"
    "  ei PATH                       enumerate instances\n"
    "  gi PATH                       get the instance PATH names\n"
    "  cm PATH METHOD [NAME=VALUE...] invoke METHOD; a value is a uint16 when it is a\n"
    "                                decimal number up to 65535, else a string;\n"
    "                                NAME:TYPE=VALUE forces one of string, boolean,\n"
    "                                uint8, uint16, uint32, uint64, sint8, sint16,\n"
    "                                sint32, sint64\n"
    "\n"
    "options:\n"
    "  --user NAME      the request's principal (default: the effective user)\n"
    "  --provider NAME  provider name of the factories (default: from LIBRARY,\n"
    "                   libcmpiNAME.so)\n"
    "  -h, --help       show this text\n"
    "  --version        show the version\n";

// Thrown while the command line is parsed and caught in main, which turns it into exit status 2.
// It does not derive from std::exception, so a handler for that type would miss it.
struct UsageError {
    std::string message;
};

int usage(const std::string &message)
{
    std::fprintf(stderr, "cmpi-run: %s\nTry 'cmpi-run --help'.\n", message.c_str());
    return kUsage;
}

// Returns the exit status, so that a caller can report and leave in one statement. Without a
// message the name of the code stands alone.
int failure(CMPIrc rc, const std::string &message)
{
    if (message.empty())
        std::fprintf(stderr, "cmpi-run: %s\n", rcName(rc).c_str());
    else
        std::fprintf(stderr, "cmpi-run: %s: %s\n", rcName(rc).c_str(), message.c_str());
    return kFailure;
}

std::optional<std::string> effectiveUser()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size, and the fixed size is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd *found = nullptr;
    // An account without an entry is no error to getpwuid_r: it returns 0 and leaves found null.
    // Both outcomes give no name.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr)
        return std::nullopt;
    // pw_name points into buffer, which ends with this function, so the name has to be copied out.
    return std::string(found->pw_name);
}

// A method argument: its CMPI type and value.
struct Argument {
    std::string name;
    CMPIType type = CMPI_string;
    CMPIValue value{};
    // The value as written. For a string argument this is what the provider receives, and value
    // stays unused.
    std::string text;
};

// Accepts a text only when all of it is a number that fits T. For a uint8, 255 passes, 256 is out
// of range, 12x leaves an x unread, and -1 is refused because T is unsigned.
template <class T>
bool parseNumber(const std::string &text, T *out)
{
    if (text.empty() || text[0] == '+') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() && end == text.data() + text.size();
}

Argument parseArgument(const std::string &word)
{
    // Splits at the first equals sign, so a=b=c gives the name a and the value b=c.
    std::size_t eq = word.find('=');
    if (eq == std::string::npos || eq == 0)
        throw UsageError{"argument '" + word + "' is not NAME=VALUE"};
    Argument arg;
    arg.name = word.substr(0, eq);
    arg.text = word.substr(eq + 1);
    std::string typeName;
    // The colon is looked for in the name only, so a value may contain one. With n:uint8=5 the
    // name becomes n and the type uint8; n:=5 gives an empty type, which ends as an unknown type
    // below.
    if (std::size_t colon = arg.name.find(':'); colon != std::string::npos) {
        typeName = arg.name.substr(colon + 1);
        arg.name.resize(colon);
        if (arg.name.empty()) throw UsageError{"argument '" + word + "' has no name"};
    } else {
        CMPIUint16 n;
        // Without a type, 65535 becomes a uint16, while 65536 does not fit and stays a string. An
        // empty value and -5 are strings too, as they are not made of digits alone.
        bool digits =
            !arg.text.empty() && arg.text.find_first_not_of("0123456789") == std::string::npos;
        typeName = digits && parseNumber(arg.text, &n) ? "uint16" : "string";
    }
    // Captures by reference, so the message has the type name as it stands when the error is
    // raised.
    auto bad = [&] {
        return UsageError{"value '" + arg.text + "' of " + arg.name + " is not a " + typeName};
    };
    CMPIValue &v = arg.value;
    bool ok = true;
    if (typeName == "string") {
        // Sent as CMPI_chars, a plain C string, so no CMPIString has to be created; run() relies
        // on this type to choose what it passes.
        arg.type = CMPI_chars;
    } else if (typeName == "boolean") {
        arg.type = CMPI_boolean;
        if (strcasecmp(arg.text.c_str(), "true") == 0)
            v.boolean = 1;
        else if (strcasecmp(arg.text.c_str(), "false") == 0)
            v.boolean = 0;
        else
            ok = false;
    }
// Each use adds one more else branch to the chain above, so nothing may stand between the closing
// brace and the first use, or between the uses. The first parameter is compared as text with the
// type name, the second picks the member of the value to fill.
#define CMPI_RUN_NUMBER(name, member, code)    \
    else if (typeName == #name)                \
    {                                          \
        arg.type = code;                       \
        ok = parseNumber(arg.text, &v.member); \
    }
    CMPI_RUN_NUMBER(uint8, uint8, CMPI_uint8)
    CMPI_RUN_NUMBER(uint16, uint16, CMPI_uint16)
    CMPI_RUN_NUMBER(uint32, uint32, CMPI_uint32)
    CMPI_RUN_NUMBER(uint64, uint64, CMPI_uint64)
    CMPI_RUN_NUMBER(sint8, sint8, CMPI_sint8)
    CMPI_RUN_NUMBER(sint16, sint16, CMPI_sint16)
    CMPI_RUN_NUMBER(sint32, sint32, CMPI_sint32)
    CMPI_RUN_NUMBER(sint64, sint64, CMPI_sint64)
#undef CMPI_RUN_NUMBER
    else throw UsageError{"unknown type '" + typeName + "' of " + arg.name};
    // Reached with ok false for a boolean that is neither true nor false and for a number that
    // does not parse or fit.
    if (!ok) throw bad();
    return arg;
}

struct Options {
    enum class Answer { Run, Help, Version } answer = Answer::Run;
    // Empty when the effective user has no account entry; the request then gets no principal.
    std::optional<std::string> user;
    // Keeps the effective user from replacing a name given with --user.
    bool userGiven = false;
    std::string provider;
    std::string library;
    std::string verb;
    ParsedPath path;
    std::string method;
    std::vector<Argument> args;
};

// The codes need to differ from each other and from the letter h, which -h and --help share, since
// one switch tells them all apart.
enum RunnerOption { kUser = 1, kProvider, kVersion };

const option kOptions[] = {
    {"user", required_argument, nullptr, kUser},
    {"provider", required_argument, nullptr, kProvider},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

// Turns the command line into a complete Options or throws UsageError. When answer is not Run, the
// fields for the operation have not been checked and must not be used.
Options parseOptions(int argc, char **argv)
{
    Options o;
    // --help or --version among the options answers, the first of them,
    // whatever else the options hold; otherwise the first wrong one is told.
    std::string wrong;
    OptionReader options(argc, argv, "h", kOptions, OptionReader::Order::First, false);
    for (OptionReader::Item item; (item = options.next()).kind != OptionReader::Kind::End;) {
        if (item.kind == OptionReader::Kind::Unknown) {
            if (wrong.empty()) wrong = "unknown option " + std::string(item.text);
            continue;
        }
        if (item.kind == OptionReader::Kind::MissingValue) {
            if (wrong.empty()) wrong = std::string(item.text) + " needs a value";
            continue;
        }
        // Keeps the first request: --version --help shows the version.
        auto answer = [&o](Options::Answer a) {
            if (o.answer == Options::Answer::Run) o.answer = a;
        };
        switch (item.code) {
        case 'h': answer(Options::Answer::Help); break;
        case kVersion: answer(Options::Answer::Version); break;
        case kUser:
            // A repeated --user or --provider replaces the earlier value.
            o.user = item.value;
            o.userGiven = true;
            break;
        case kProvider: o.provider = item.value; break;
        }
    }
    // Comes before the checks for wrong options and missing words, so --help works without
    // LIBRARY, VERB and PATH.
    if (o.answer != Options::Answer::Run) return o;
    if (!wrong.empty()) throw UsageError{wrong};
    // What is left after the options: LIBRARY, VERB and PATH at 0 to 2, then for cm the METHOD at
    // 3 and its arguments from 4 on. For "lib cm C M a=1" that makes five words and one argument.
    std::vector<std::string> rest(argv + options.index(), argv + argc);
    if (rest.size() < 3) throw UsageError{"expected LIBRARY VERB PATH"};
    o.library = rest[0];
    o.verb = rest[1];
    std::string error;
    auto path = parsePath(rest[2], &error);
    if (!path) throw UsageError{"bad path '" + rest[2] + "': " + error};
    o.path = *path;
    if (o.verb == "cm") {
        if (rest.size() < 4) throw UsageError{"cm needs a METHOD"};
        o.method = rest[3];
        for (std::size_t k = 4; k < rest.size(); ++k) o.args.push_back(parseArgument(rest[k]));
    } else if (o.verb == "ein" || o.verb == "ei" || o.verb == "gi") {
        if (rest.size() > 3) throw UsageError{o.verb + " takes only a PATH"};
    } else {
        throw UsageError{"unknown verb '" + o.verb + "'"};
    }
    // An empty --provider counts as none given, and the name is then taken from the library's file
    // name.
    if (o.provider.empty()) {
        auto name = ProviderLibrary::providerNameFromLibrary(o.library);
        if (!name) throw UsageError{"no provider name in '" + o.library + "'; give --provider"};
        o.provider = *name;
    }
    if (!o.userGiven) o.user = effectiveUser();
    return o;
}

// The provider may write its own trace to stdout: keep ours in order with it.
void beforeProviderCall()
{
    std::fflush(stdout);
}

// Carries out one request: load the library, get the method or instance MI from its factory, make
// one call, print the results if it succeeded, then clean up. A failed operation is reported last,
// after the provider's cleanup.
int run(const Options &o)
{
    Broker broker;  // outlives the library, whose unloading may still release objects
    std::string error;
    auto library = ProviderLibrary::open(o.library, o.provider, &error);
    if (!library) return failure(CMPI_RC_ERR_FAILED, error);

    CMPIContext *context = broker.newContext();
    if (o.user) broker.setPrincipal(context, *o.user);
    CMPIObjectPath *path = makePath(broker, o.path);
    Result result = broker.newResult();
    // Holds the factory's status first and the operation's later, so the factory's has to be
    // checked before the call overwrites it.
    CMPIStatus status{CMPI_RC_OK, nullptr};
    CMPIStatus cleanup{CMPI_RC_OK, nullptr};

    if (o.verb == "cm") {
        beforeProviderCall();
        CMPIMethodMI *mi = library->createMethodMI(broker.cmpi(), context, &status);
        if (mi == nullptr) {
            // This code without a message is reported as a missing factory function. With a
            // message it is passed on as the answer it came with.
            if (status.rc == CMPI_RC_ERR_NOT_SUPPORTED && status.msg == nullptr)
                return failure(status.rc, "no " + o.provider + "_Create_MethodMI in " + o.library);
            // A null MI with an OK status is still a failure, so a failing code is put in its
            // place; otherwise the message would name success as the error.
            return failure(
                status.rc == CMPI_RC_OK ? CMPI_RC_ERR_FAILED : status.rc,
                status.rc == CMPI_RC_OK ? "factory returned no method MI" : statusMessage(status));
        }
        if (status.rc != CMPI_RC_OK) return failure(status.rc, statusMessage(status));
        CMPIArgs *in = broker.newArgs();
        CMPIArgs *out = broker.newArgs();
        {
            // The braces end the life of uncounted before the provider is called.
            Uncounted uncounted;
            for (const Argument &a : o.args) {
                // For CMPI_chars the interface expects the character pointer itself in place of a
                // CMPIValue pointer. Passing the address of value would make the provider read the
                // wrong memory as text. The other types pass the address of their value.
                const CMPIValue *v = a.type == CMPI_chars
                                         ? reinterpret_cast<const CMPIValue *>(a.text.c_str())
                                         : &a.value;
                in->ft->addArg(in, a.name.c_str(), v, a.type);
            }
        }
        beforeProviderCall();
        status = mi->ft->invokeMethod(mi, context, result.cmpi(), path, o.method.c_str(), in, out);
        // Prints the data the method returned. The out arguments are handed to the provider but
        // not printed.
        if (status.rc == CMPI_RC_OK)
            for (const CMPIData &d : result.data()) std::printf("%s\n", formatData(d).c_str());
        beforeProviderCall();
        // Called even when the method failed. Its status goes into a variable of its own, so it
        // cannot hide the method's.
        cleanup = mi->ft->cleanup(mi, context, 1);
    } else {
        beforeProviderCall();
        CMPIInstanceMI *mi = library->createInstanceMI(broker.cmpi(), context, &status);
        if (mi == nullptr) {
            if (status.rc == CMPI_RC_ERR_NOT_SUPPORTED && status.msg == nullptr)
                return failure(status.rc,
                               "no " + o.provider + "_Create_InstanceMI in " + o.library);
            return failure(status.rc == CMPI_RC_OK ? CMPI_RC_ERR_FAILED : status.rc,
                           status.rc == CMPI_RC_OK ? "factory returned no instance MI"
                                                   : statusMessage(status));
        }
        if (status.rc != CMPI_RC_OK) return failure(status.rc, statusMessage(status));
        beforeProviderCall();
        // parseOptions lets through no verbs but these and cm, so the last branch is gi. The null
        // property list asks for all properties.
        if (o.verb == "ein")
            status = mi->ft->enumerateInstanceNames(mi, context, result.cmpi(), path);
        else if (o.verb == "ei")
            status = mi->ft->enumerateInstances(mi, context, result.cmpi(), path, nullptr);
        else
            status = mi->ft->getInstance(mi, context, result.cmpi(), path, nullptr);
        if (status.rc == CMPI_RC_OK) {
            if (o.verb == "ein") {
                for (const CMPIObjectPath *p : result.paths())
                    std::printf("%s\n", formatPath(p).c_str());
            } else {
                // The separator goes in front of each instance except the first, so a single
                // instance gets none and nothing trails the last.
                bool first = true;
                for (const CMPIInstance *inst : result.instances()) {
                    std::printf("%s%s", first ? "" : "\n", formatInstance(inst).c_str());
                    first = false;
                }
            }
        }
        beforeProviderCall();
        cleanup = mi->ft->cleanup(mi, context, 1);
    }
    // Sends out the results before anything is written to stderr, which keeps the two in order
    // when they share a terminal or file.
    std::fflush(stdout);
    if (status.rc != CMPI_RC_OK) return failure(status.rc, statusMessage(status));
    (void)cleanup;  // a provider may ask not to be unloaded; the process ends anyway
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    Options options;
    try {
        // Covers errors in the command line only; problems from the library or provider are
        // reported inside run().
        options = parseOptions(argc, argv);
    } catch (const UsageError &e) {
        return usage(e.message);
    }
    switch (options.answer) {
    // Help was asked for, so it goes to stdout with status 0. A wrong command line gets a short
    // hint on stderr instead.
    case Options::Answer::Help: std::fputs(kUsageText, stdout); return 0;
    case Options::Answer::Version: std::printf("cmpi-run %s\n", JOBQUEUE_VERSION); return 0;
    case Options::Answer::Run: break;
    }
    return run(options);
}
