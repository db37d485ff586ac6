// Text forms of codes, paths, values and instances.
#include <cctype>
#include <cstdio>

#include "test_broker.h"

namespace testbroker {

namespace {

// Releases an object the text helpers asked for, so they leave no live objects.
template <class T>
struct Released {
    T *object;
    // Takes on the duty to release the object. Null is accepted, because a getter may answer with
    // no object at all.
    explicit Released(T *o) : object(o) {}
    ~Released()
    {
        if (object != nullptr) object->ft->release(object);
    }
    // A copy would release the same object a second time.
    Released(const Released &) = delete;
    Released &operator=(const Released &) = delete;
};

// Turns a null object, a null hdl and null text alike into "". formatData, which prints NULL for
// those, asks for the characters itself instead of calling this.
std::string text(const CMPIString *s)
{
    if (s == nullptr || s->hdl == nullptr) return "";
    const char *chars = s->ft->getCharPtr(s, nullptr);
    return chars != nullptr ? chars : "";
}

std::string owned(CMPIString *s)
{
    // The returned string is built before r is destroyed, so the characters are copied while the
    // object still holds them.
    Released<CMPIString> r(s);
    return text(s);
}

std::string quoted(std::string_view s)
{
    std::string out = "\"";
    for (char c : s) {
        // These are the two characters parsePath unescapes, so a quoted value reads back
        // unchanged: say "hi" becomes "say \"hi\"". Line breaks and other control characters pass
        // through as they are.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

bool identifierChar(char c)
{
    // std::isalnum is undefined for a negative char, hence the cast for bytes above 127.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string real(double value, int digits)
{
    char buffer[64];
    // At most `digits` significant digits, without trailing zeros: 0.5 gives 0.5, while 0.1 at 17
    // digits gives 0.10000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    return buffer;
}

}  // namespace

std::string rcName(CMPIrc rc)
{
    switch (rc) {
// The # operator takes the argument as spelled, so the case label and its text cannot drift apart.
#define TESTBROKER_RC(name) \
    case name: return #name;
        TESTBROKER_RC(CMPI_RC_OK)
        TESTBROKER_RC(CMPI_RC_ERR_FAILED)
        TESTBROKER_RC(CMPI_RC_ERR_ACCESS_DENIED)
        TESTBROKER_RC(CMPI_RC_ERR_INVALID_NAMESPACE)
        TESTBROKER_RC(CMPI_RC_ERR_INVALID_PARAMETER)
        TESTBROKER_RC(CMPI_RC_ERR_INVALID_CLASS)
        TESTBROKER_RC(CMPI_RC_ERR_NOT_FOUND)
        TESTBROKER_RC(CMPI_RC_ERR_NOT_SUPPORTED)
        TESTBROKER_RC(CMPI_RC_ERR_CLASS_HAS_CHILDREN)
        TESTBROKER_RC(CMPI_RC_ERR_CLASS_HAS_INSTANCES)
        TESTBROKER_RC(CMPI_RC_ERR_INVALID_SUPERCLASS)
        TESTBROKER_RC(CMPI_RC_ERR_ALREADY_EXISTS)
        TESTBROKER_RC(CMPI_RC_ERR_NO_SUCH_PROPERTY)
        TESTBROKER_RC(CMPI_RC_ERR_TYPE_MISMATCH)
        TESTBROKER_RC(CMPI_RC_ERR_QUERY_LANGUAGE_NOT_SUPPORTED)
        TESTBROKER_RC(CMPI_RC_ERR_INVALID_QUERY)
        TESTBROKER_RC(CMPI_RC_ERR_METHOD_NOT_AVAILABLE)
        TESTBROKER_RC(CMPI_RC_ERR_METHOD_NOT_FOUND)
        TESTBROKER_RC(CMPI_RC_DO_NOT_UNLOAD)
        TESTBROKER_RC(CMPI_RC_NEVER_UNLOAD)
        TESTBROKER_RC(CMPI_RC_ERR_INVALID_HANDLE)
        TESTBROKER_RC(CMPI_RC_ERR_INVALID_DATA_TYPE)
        TESTBROKER_RC(CMPI_RC_ERROR_SYSTEM)
        TESTBROKER_RC(CMPI_RC_ERROR)
#undef TESTBROKER_RC
    // Later editions' headers add codes; they are shown by number.
    default: break;
    }
    return "CMPI_RC_" + std::to_string(static_cast<unsigned>(rc));
}

std::string statusMessage(const CMPIStatus &status)
{
    // Keeps the getCharPtr call in text() out of the counts, and lets the message be read even
    // while that service is set to fail.
    Uncounted uncounted;
    return text(status.msg);
}

std::optional<ParsedPath> parsePath(std::string_view s, std::string *error)
{
    // `at` is a zero-based index, and the message counts from 1. A null error only loses the
    // message.
    auto fail = [&](std::size_t at, const std::string &what) -> std::optional<ParsedPath> {
        if (error != nullptr) *error = what + " at position " + std::to_string(at + 1);
        return std::nullopt;
    };
    ParsedPath parsed;
    std::size_t i = 0;
    // A namespace ends at the first ':' that comes before any key.
    std::size_t colon = s.find_first_of(":.\"");
    // In C.K="a:b" the first hit is the '.', so the colon inside the value is not taken for a
    // namespace. In root/x:CIM_Foo the hit is index 6, which gives root/x and leaves i at 7.
    // Without a namespace the default of ParsedPath stays.
    if (colon != std::string_view::npos && s[colon] == ':') {
        if (colon == 0) return fail(0, "empty namespace");
        parsed.nameSpace = std::string(s.substr(0, colon));
        i = colon + 1;
    }
    // Reads from i and leaves i on the first character that is no identifier character. The result
    // may be empty, which the callers must check.
    auto name = [&]() {
        std::size_t start = i;
        while (i < s.size() && identifierChar(s[i])) ++i;
        return std::string(s.substr(start, i - start));
    };
    parsed.className = name();
    if (parsed.className.empty()) return fail(i, "expected a class name");
    if (i == s.size()) return parsed;
    if (s[i] != '.') return fail(i, std::string("unexpected '") + s[i] + "'");
    // Each round starts with i on the '.' or ',' before a key. A trailing comma therefore starts
    // another round, which fails for want of a key name.
    do {
        ++i;
        std::string key = name();
        if (key.empty()) return fail(i, "expected a key name");
        if (i == s.size() || s[i] != '=') return fail(i, "expected '=' after " + key);
        ++i;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            // Starts after the opening quote. The loop is left by the closing quote or by a
            // failure at the end of the input.
            for (++i;; ++i) {
                if (i == s.size()) return fail(i, "unterminated value of " + key);
                if (s[i] == '"') break;
                if (s[i] == '\\') {
                    // Steps over the backslash, so that the append below adds the escaped
                    // character alone.
                    if (++i == s.size() || (s[i] != '"' && s[i] != '\\'))
                        return fail(i, "bad escape in value of " + key);
                }
                value += s[i];
            }
            ++i;
        } else {
            std::size_t start = i;
            // One minus sign and then digits, with no range check. The text is kept as written, so
            // 007 stays 007.
            if (i < s.size() && s[i] == '-') ++i;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
            value = std::string(s.substr(start, i - start));
            if (value.empty() || value == "-") return fail(start, "expected a value of " + key);
        }
        // The key is moved away last, since the failure messages above still use it. Repeated
        // names are kept, in input order.
        parsed.keys.emplace_back(std::move(key), std::move(value));
    } while (i < s.size() && s[i] == ',');
    // Catches what follows a complete value: C.K=12x fails with "unexpected 'x' at position 7".
    if (i != s.size()) return fail(i, std::string("unexpected '") + s[i] + "'");
    return parsed;
}

CMPIObjectPath *makePath(Broker &broker, const ParsedPath &parsed)
{
    CMPIObjectPath *path = broker.newObjectPath(parsed.nameSpace, parsed.className);
    // Bare integers become string keys too, because ParsedPath does not record how a value was
    // written.
    for (const auto &[name, value] : parsed.keys) broker.addKey(path, name, value);
    return path;
}

std::string formatPath(const CMPIObjectPath *path)
{
    if (path == nullptr || path->hdl == nullptr) return "NULL";
    Uncounted uncounted;
    std::string out = owned(path->ft->getNameSpace(path, nullptr));
    if (!out.empty()) out += ':';
    out += owned(path->ft->getClassName(path, nullptr));
    CMPICount count = path->ft->getKeyCount(path, nullptr);
    for (CMPICount i = 0; i < count; ++i) {
        // Preset to null, so a call that sets no name yields an empty one. The name is released by
        // owned(), while the datum is only read.
        CMPIString *name = nullptr;
        CMPIData d = path->ft->getKeyAt(path, i, &name, nullptr);
        out += i == 0 ? '.' : ',';
        out += owned(name) + '=' + formatData(d);
    }
    return out;
}

std::string formatData(const CMPIData &d)
{
    // Must come before any use of the value, which means nothing for a null datum. The state is
    // tested as a bit because other flags may be set beside it.
    if ((d.state & CMPI_nullValue) || d.type == CMPI_null) return "NULL";
    Uncounted uncounted;
    const CMPIValue &v = d.value;
    // An array's type is its element type with this bit added, so it would match none of the
    // scalar cases below.
    if (d.type & CMPI_ARRAY) {
        const CMPIArray *a = v.array;
        if (a == nullptr || a->hdl == nullptr) return "NULL";
        std::string out = "{";
        CMPICount n = a->ft->getSize(a, nullptr);
        for (CMPICount i = 0; i < n; ++i) {
            if (i > 0) out += ", ";
            out += formatData(a->ft->getElementAt(a, i, nullptr));
        }
        return out + '}';
    }
    switch (d.type) {
    case CMPI_boolean: return v.boolean ? "TRUE" : "FALSE";
    // Shown as the number of the code unit, 65 rather than A. The 8-bit integers below also print
    // as numbers, since std::to_string has no overload for characters.
    case CMPI_char16: return std::to_string(v.char16);
    case CMPI_uint8: return std::to_string(v.uint8);
    case CMPI_uint16: return std::to_string(v.uint16);
    case CMPI_uint32: return std::to_string(v.uint32);
    case CMPI_uint64: return std::to_string(v.uint64);
    case CMPI_sint8: return std::to_string(v.sint8);
    case CMPI_sint16: return std::to_string(v.sint16);
    case CMPI_sint32: return std::to_string(v.sint32);
    case CMPI_sint64: return std::to_string(v.sint64);
    // 9 and 17 significant digits are enough to read a float and a double back exactly.
    case CMPI_real32: return real(v.real32, 9);
    case CMPI_real64: return real(v.real64, 17);
    case CMPI_string: {
        const CMPIString *s = v.string;
        if (s == nullptr || s->hdl == nullptr) return "NULL";
        const char *chars = s->ft->getCharPtr(s, nullptr);
        // Null text prints as NULL without quotes, an empty string as "".
        return chars != nullptr ? quoted(chars) : "NULL";
    }
    case CMPI_chars: return v.chars != nullptr ? quoted(v.chars) : "NULL";
    case CMPI_ref: return quoted(formatPath(v.ref));
    case CMPI_instance: {
        if (v.inst == nullptr || v.inst->hdl == nullptr) return "NULL";
        // Held until the return expression has copied the class name out of the path.
        Released<CMPIObjectPath> path(v.inst->ft->getObjectPath(v.inst, nullptr));
        return "instance of " +
               (path.object ? owned(path.object->ft->getClassName(path.object, nullptr)) : "");
    }
    default: {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "<type 0x%04x>", d.type);
        return buffer;
    }
    }
}

std::string formatInstance(const CMPIInstance *instance)
{
    if (instance == nullptr || instance->hdl == nullptr) return "NULL\n";
    Uncounted uncounted;
    std::string className;
    {
        // The block releases the path as soon as the class name is copied.
        Released<CMPIObjectPath> path(instance->ft->getObjectPath(instance, nullptr));
        if (path.object != nullptr)
            className = owned(path.object->ft->getClassName(path.object, nullptr));
    }
    std::string out = "instance of " + className + " {\n";
    CMPICount count = instance->ft->getPropertyCount(instance, nullptr);
    for (CMPICount i = 0; i < count; ++i) {
        CMPIString *name = nullptr;
        CMPIData d = instance->ft->getPropertyAt(instance, i, &name, nullptr);
        out += "    " + owned(name) + " = " + formatData(d) + ";\n";
    }
    return out + "};\n";
}

}  // namespace testbroker
