// Value and text helpers of the reference device layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_impl.h"

namespace {

using namespace jobqueue_device;

// A string object whose hdl holds other text than getCharPtr answers, so a
// read through hdl shows up as a wrong value.
struct StubString {
    // This must stay the first member, because stub_chars gets from the CMPIString address back to
    // the whole StubString with a cast, which works only while both start at the same address.
    CMPIString object;
    // Borrowed, not copied, so the text has to outlive the stub. A null pointer is a legal value
    // and makes the string answer null characters.
    const char *text;
};

const char *stub_chars(const CMPIString *s, CMPIStatus *)
{
    // Valid only for strings built by stub_string. The status argument is ignored, so a caller
    // that passes one finds it as it left it.
    return reinterpret_cast<const StubString *>(s)->text;
}

// Slots are filled by position, and the ones after stub_chars are zero-initialised. A helper that
// calls another function of the string, such as a clone, would jump through a null pointer.
CMPIStringFT stubStringFT = {100, nullptr, nullptr, stub_chars};
// This text is itself a valid number, so a read through hdl would succeed with 777. No case
// expects 777, so such a read fails the test.
char hdlText[] = "777";

// The caller keeps the returned pointer for as long as a datum refers to its object, since the
// datum stores just the bare address.
std::unique_ptr<StubString> stub_string(const char *text)
{
    auto s = std::make_unique<StubString>();
    s->object.hdl = hdlText;
    s->object.ft = &stubStringFT;
    s->text = text;
    return s;
}

// A datum whose unused value bytes are all ones, so reading a wider member
// than the type says gives a different number.
template <typename Setter>
CMPIData datum(CMPIType type, Setter set, CMPIValueState state = CMPI_goodValue)
{
    CMPIData d;
    // The fill has to come before the setter. With uint8 200 the next byte stays 0xff, so reading
    // the value as uint16 on a little-endian machine gives 0xffc8, which is 65480 and not 200.
    std::memset(&d, 0xff, sizeof d);
    d.type = type;
    d.state = state;
    set(d.value);
    return d;
}

// Each row pairs a datum with the number get_uint16_value must deliver, or with nullopt where it
// must refuse. The stubs are locals of the test body, so they live until the last row has run.
TEST(GetUint16Value, AcceptsAndRefusesByTypeAndRange)
{
    auto s0 = stub_string("0");
    auto sMax = stub_string("65535");
    auto sLeadingZeros = stub_string("00042");
    auto sOver = stub_string("65536");
    auto sEmpty = stub_string("");
    auto sLetters = stub_string("12a");
    auto sNegative = stub_string("-1");
    auto sPlus = stub_string("+5");
    auto sLeadingBlank = stub_string(" 5");
    auto sTrailingBlank = stub_string("5 ");
    // This is ten times 2^64 plus 10. An accumulator that wraps at 64 bits would end at 10 and
    // pass a final range check, so overflow must be noticed while the digits are read.
    auto sHuge = stub_string("184467440737095516170");
    // Here the string object exists but its characters are null. The row "string null object"
    // covers the other case, where the object pointer itself is null.
    auto sNullText = stub_string(nullptr);
    char chars[] = "123";
    char badChars[] = "x1";

    struct Case {
        const char *label;
        CMPIData data;
        std::optional<CMPIUint16> expected;  // nullopt: refused
    };
    // The integer rows sit on the edges where a plain cast would hide the error: 65536 would turn
    // into 0 and -1 into 65535. The state rows need a bit test: a null key has state 256 + 512 =
    // 768, which equals neither flag alone, while a key without the null bit is still accepted.
    // Reals, booleans, char16 and arrays are refused by type, even when they hold 5.
    const Case cases[] = {
        {"uint8 0", datum(CMPI_uint8, [](CMPIValue &v) { v.uint8 = 0; }), 0},
        {"uint8 200", datum(CMPI_uint8, [](CMPIValue &v) { v.uint8 = 200; }), 200},
        {"uint16 65535", datum(CMPI_uint16, [](CMPIValue &v) { v.uint16 = 65535; }), 65535},
        {"uint32 65535", datum(CMPI_uint32, [](CMPIValue &v) { v.uint32 = 65535; }), 65535},
        {"uint32 65536", datum(CMPI_uint32, [](CMPIValue &v) { v.uint32 = 65536; }), std::nullopt},
        {"uint64 7", datum(CMPI_uint64, [](CMPIValue &v) { v.uint64 = 7; }), 7},
        {"uint64 65536", datum(CMPI_uint64, [](CMPIValue &v) { v.uint64 = 65536; }), std::nullopt},
        {"uint64 max", datum(CMPI_uint64, [](CMPIValue &v) { v.uint64 = UINT64_MAX; }),
         std::nullopt},
        {"sint8 127", datum(CMPI_sint8, [](CMPIValue &v) { v.sint8 = 127; }), 127},
        {"sint8 -1", datum(CMPI_sint8, [](CMPIValue &v) { v.sint8 = -1; }), std::nullopt},
        {"sint8 -128", datum(CMPI_sint8, [](CMPIValue &v) { v.sint8 = -128; }), std::nullopt},
        {"sint16 32767", datum(CMPI_sint16, [](CMPIValue &v) { v.sint16 = 32767; }), 32767},
        {"sint16 -1", datum(CMPI_sint16, [](CMPIValue &v) { v.sint16 = -1; }), std::nullopt},
        {"sint32 65535", datum(CMPI_sint32, [](CMPIValue &v) { v.sint32 = 65535; }), 65535},
        {"sint32 65536", datum(CMPI_sint32, [](CMPIValue &v) { v.sint32 = 65536; }), std::nullopt},
        {"sint32 -1", datum(CMPI_sint32, [](CMPIValue &v) { v.sint32 = -1; }), std::nullopt},
        {"sint64 0", datum(CMPI_sint64, [](CMPIValue &v) { v.sint64 = 0; }), 0},
        {"sint64 65536", datum(CMPI_sint64, [](CMPIValue &v) { v.sint64 = 65536; }), std::nullopt},
        {"sint64 -1", datum(CMPI_sint64, [](CMPIValue &v) { v.sint64 = -1; }), std::nullopt},
        {"sint64 min", datum(CMPI_sint64, [](CMPIValue &v) { v.sint64 = INT64_MIN; }),
         std::nullopt},
        {"string 0", datum(CMPI_string, [&](CMPIValue &v) { v.string = &s0->object; }), 0},
        {"string 65535", datum(CMPI_string, [&](CMPIValue &v) { v.string = &sMax->object; }),
         65535},
        {"string 00042",
         datum(CMPI_string, [&](CMPIValue &v) { v.string = &sLeadingZeros->object; }), 42},
        {"string 65536", datum(CMPI_string, [&](CMPIValue &v) { v.string = &sOver->object; }),
         std::nullopt},
        {"string empty", datum(CMPI_string, [&](CMPIValue &v) { v.string = &sEmpty->object; }),
         std::nullopt},
        {"string 12a", datum(CMPI_string, [&](CMPIValue &v) { v.string = &sLetters->object; }),
         std::nullopt},
        {"string -1", datum(CMPI_string, [&](CMPIValue &v) { v.string = &sNegative->object; }),
         std::nullopt},
        {"string +5", datum(CMPI_string, [&](CMPIValue &v) { v.string = &sPlus->object; }),
         std::nullopt},
        {"string ' 5'",
         datum(CMPI_string, [&](CMPIValue &v) { v.string = &sLeadingBlank->object; }),
         std::nullopt},
        {"string '5 '",
         datum(CMPI_string, [&](CMPIValue &v) { v.string = &sTrailingBlank->object; }),
         std::nullopt},
        {"string past 64 bits",
         datum(CMPI_string, [&](CMPIValue &v) { v.string = &sHuge->object; }), std::nullopt},
        {"string null text",
         datum(CMPI_string, [&](CMPIValue &v) { v.string = &sNullText->object; }), std::nullopt},
        {"string null object", datum(CMPI_string, [](CMPIValue &v) { v.string = nullptr; }),
         std::nullopt},
        {"chars 123", datum(CMPI_chars, [&](CMPIValue &v) { v.chars = chars; }), 123},
        {"chars x1", datum(CMPI_chars, [&](CMPIValue &v) { v.chars = badChars; }), std::nullopt},
        {"chars null", datum(CMPI_chars, [](CMPIValue &v) { v.chars = nullptr; }), std::nullopt},
        {"null uint16",
         datum(
             CMPI_uint16, [](CMPIValue &v) { v.uint16 = 5; }, CMPI_nullValue),
         std::nullopt},
        {"null key uint16",
         datum(
             CMPI_uint16, [](CMPIValue &v) { v.uint16 = 5; }, CMPI_nullValue | CMPI_keyValue),
         std::nullopt},
        {"key uint16",
         datum(
             CMPI_uint16, [](CMPIValue &v) { v.uint16 = 5; }, CMPI_keyValue),
         5},
        {"null string",
         datum(
             CMPI_string, [&](CMPIValue &v) { v.string = &s0->object; }, CMPI_nullValue),
         std::nullopt},
        {"CMPI_null", datum(CMPI_null, [](CMPIValue &v) { v.uint64 = 0; }), std::nullopt},
        {"real64 5", datum(CMPI_real64, [](CMPIValue &v) { v.real64 = 5.0; }), std::nullopt},
        {"real32 5", datum(CMPI_real32, [](CMPIValue &v) { v.real32 = 5.0f; }), std::nullopt},
        {"boolean true", datum(CMPI_boolean, [](CMPIValue &v) { v.boolean = 1; }), std::nullopt},
        {"char16 5", datum(CMPI_char16, [](CMPIValue &v) { v.char16 = 5; }), std::nullopt},
        {"uint16 array", datum(CMPI_uint16A, [](CMPIValue &v) { v.array = nullptr; }),
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // No row expects 4321, so a call that reports success without storing a result is caught
        // by the comparison below.
        CMPIUint16 value = 4321;
        int rc = get_uint16_value(c.data, &value);
        if (c.expected) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(value, *c.expected);
        } else {
            EXPECT_NE(rc, 0);
        }
    }
}

// Owns what get_array_count hands out: an array from the malloc family whose elements are separate
// malloc blocks. Don't copy an ElementList, since both destructors would free the same pointers.
struct ElementList {
    char **elements = nullptr;
    CMPIUint16 count = 0;
    ~ElementList()
    {
        // The null check guards against a count that is set while there is no array. Freeing a
        // null array afterwards is harmless.
        for (CMPIUint16 i = 0; elements != nullptr && i < count; ++i) std::free(elements[i]);
        std::free(elements);
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        // Copies each text, so the result stays valid after the list is gone. It relies on the
        // first count entries being non-null.
        for (CMPIUint16 i = 0; i < count; ++i) out.emplace_back(elements[i]);
        return out;
    }
};

TEST(GetArrayCount, SplitsListTexts)
{
    using List = std::vector<std::string>;
    struct Case {
        const char *text;
        List expected;
    };
    // Take " { 2 , 3 } ": the outer blanks go first, then one pair of braces, then the rest is
    // split at commas and each piece is trimmed, giving "2" and "3". A comma makes two elements
    // even when both are empty, while a list with nothing but blanks inside has none.
    const Case cases[] = {
        {"2,3", {"2", "3"}},
        {"{2, 3}", {"2", "3"}},
        {" { 2 , 3 } ", {"2", "3"}},
        {"\t{\t2\t,\t3\t}\t", {"2", "3"}},
        {"5", {"5"}},
        {"{5}", {"5"}},
        {"2,3,4,5,6,7", {"2", "3", "4", "5", "6", "7"}},
        {"a b, c", {"a b", "c"}},
        // Empty elements are kept in place.
        {"2,,3", {"2", "", "3"}},
        {"2,", {"2", ""}},
        {",", {"", ""}},
        {"{ , }", {"", ""}},
        // Only a pair of braces encloses the list.
        {"{2,3", {"{2", "3"}},
        {"2,3}", {"2", "3}"}},
        {"{{2}}", {"{2}"}},
        {"", {}},
        {"{}", {}},
        {"  ", {}},
        {" { \t } ", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("text: '") + c.text + "'");
        ElementList list;
        // A non-null start value lets the null check below prove that the call stored null itself
        // for an empty list.
        list.elements = reinterpret_cast<char **>(&list);  // must be overwritten
        list.count = 99;
        ASSERT_EQ(get_array_count(c.text, &list.elements, &list.count), 0);
        EXPECT_EQ(list.texts(), c.expected);
        // An empty list is a success with a null array, not a zero-length allocation, so callers
        // must go by the count before they touch the array.
        if (c.expected.empty()) {
            EXPECT_EQ(list.elements, nullptr);
        }
    }
}

// A null text is an error, unlike an empty one, yet both outputs are still reset so that cleanup
// code can run on them.
TEST(GetArrayCount, NullTextGivesNoElementsAndFails)
{
    ElementList list;
    list.elements = reinterpret_cast<char **>(&list);
    list.count = 99;
    EXPECT_NE(get_array_count(nullptr, &list.elements, &list.count), 0);
    EXPECT_EQ(list.elements, nullptr);
    EXPECT_EQ(list.count, 0);

    CMPIUint16 count = 99;
    EXPECT_NE(get_array_count("1,2", nullptr, &count), 0);
    char **elements = nullptr;
    // With nowhere to store the count the call refuses and leaves the array pointer null, so no
    // allocation is handed to a caller who could not tell its length.
    EXPECT_NE(get_array_count("1,2", &elements, nullptr), 0);
    EXPECT_EQ(elements, nullptr);
}

// The count is a 16-bit number, so 65535 is the largest list it can describe. A longer list is cut
// there and still reported as success.
TEST(GetArrayCount, KeepsTheFirst65535Elements)
{
    std::string text = "{";
    // Together with "last" the text has 70001 elements. A count that wrapped at 16 bits would come
    // out as 70001 - 65536 = 4465.
    for (int i = 0; i < 70000; ++i) text += std::to_string(i) + ", ";
    text += "last}";
    ElementList list;
    ASSERT_EQ(get_array_count(text.c_str(), &list.elements, &list.count), 0);
    // This must be an ASSERT, because the check of index 65534 below would read past a shorter
    // array.
    ASSERT_EQ(list.count, 65535);
    EXPECT_STREQ(list.elements[0], "0");
    EXPECT_STREQ(list.elements[65534], "65534");
}

TEST(ExtractValue, TrimsTrailingWhiteSpaceAndOnePairOfQuotes)
{
    struct Case {
        const char *text;
        const char *expected;
    };
    // White space at the end is cut before the quotes are looked at, so a quote followed by a
    // blank becomes a lone quote. A lone quote stays, since a pair needs two characters. Four
    // quotes lose only the outer two, and inner quotes are kept.
    const Case cases[] = {
        {"abc", "abc"},
        {"\"abc\"", "abc"},
        {"\"abc\" \t\r\n\v\f", "abc"},
        {"abc \t", "abc"},
        {"\"a b\"", "a b"},
        {"\"a\"b\"", "a\"b"},
        {"\"\"\"\"", "\"\""},
        {"\"\"", ""},
        {"\"", "\""},
        {"\" ", "\""},
        {"\"abc", "\"abc"},
        {"abc\"", "abc\""},
        {"  \"abc\"", "  \"abc\""},  // leading blanks stay, so the quotes do too
        {"", ""},
        {" \t", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("text: '") + c.text + "'");
        // Every row gets its own writable copy, because the function cuts the text in place. The
        // result points into this buffer, so it must not be freed or used after the buffer is
        // gone.
        std::string buffer = c.text;
        char *result = extract_value(buffer.data());
        // Within the text: after an opening quote it starts one byte on.
        EXPECT_TRUE(result == buffer.data() || result == buffer.data() + 1);
        EXPECT_STREQ(result, c.expected);
    }
    EXPECT_EQ(extract_value(nullptr), nullptr);
}

TEST(SkipWhiteSpaces, SkipsExactlyTheSixWhiteSpaceCharacters)
{
    for (char white : std::string(" \t\r\n\v\f")) {
        SCOPED_TRACE("white space code " + std::to_string(static_cast<int>(white)));
        // For a blank this gives "  x y  ", seven characters. The one in the middle shows that
        // only the ends are touched.
        std::string text = std::string(2, white) + "x" + white + "y" + std::string(2, white);

        std::string leading = text;
        EXPECT_EQ(skip_white_spaces(leading.data()), leading.data() + 2);
        EXPECT_EQ(leading, text);  // not modified

        std::string trailing = text;
        EXPECT_EQ(skip_trailing_white_spaces(trailing.data()), trailing.data());
        // Of the seven characters the first five remain: the two leading ones, x, the inner one
        // and y.
        EXPECT_STREQ(trailing.c_str(), text.substr(0, 5).c_str());

        std::string onlyWhite(3, white);
        // The leading skip runs first because it leaves the buffer alone. The trailing skip then
        // empties the buffer, after which a leading check would prove nothing.
        EXPECT_STREQ(skip_white_spaces(onlyWhite.data()), "");
        EXPECT_STREQ(skip_trailing_white_spaces(onlyWhite.data()), "");
    }
    // Not white space, whatever a locale might say.
    for (const char *other : {"\x01x\x01", "\xa0x\xa0", "\x85x\x85", "\x1cx\x1c"}) {
        // Bytes from 0x80 up are negative where char is signed, and a locale-aware isspace may
        // accept 0xa0 or 0x85. The helpers must compare with the six characters and not ask the
        // locale.
        std::string text = other;
        EXPECT_EQ(skip_white_spaces(text.data()), text.data());
        EXPECT_STREQ(skip_trailing_white_spaces(text.data()), other);
    }
}

// The two helpers differ on null: the leading one answers an empty string that can be read at
// once, the trailing one hands the null back, so its callers still have to check.
TEST(SkipWhiteSpaces, NullText)
{
    char *skipped = skip_white_spaces(nullptr);
    ASSERT_NE(skipped, nullptr);
    EXPECT_STREQ(skipped, "");
    EXPECT_EQ(skip_trailing_white_spaces(nullptr), nullptr);
}

}  // namespace
