// ProviderLibrary on the sample provider, and cmpi-run end to end.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "broker_test_util.h"
#include "test_support.h"

using namespace testbroker;

namespace {

// Follows a provider from its file name through both factories to one finished request, in this
// process and without the runner.
TEST(ProviderLibrary, OpensTheSampleAndDrivesItsInstanceMI)
{
    std::string error;
    auto name = ProviderLibrary::providerNameFromLibrary(SAMPLE_PROVIDER);
    // Stops the test on a mismatch, since the name is dereferenced in the next statement.
    ASSERT_EQ(name, "Sample");
    auto library = ProviderLibrary::open(SAMPLE_PROVIDER, *name, &error);
    ASSERT_TRUE(library) << error;

    // Declared after the library, so it is destroyed before the library object is.
    Broker broker;
    CMPIContext *ctx = broker.newContext();
    // Preset to a code other than OK, so the OK expected below shows that the factory wrote the
    // status itself.
    CMPIStatus st = broker_test::unwritten();
    CMPIInstanceMI *mi = library->createInstanceMI(broker.cmpi(), ctx, &st);
    ASSERT_NE(mi, nullptr);
    EXPECT_EQ(st.rc, CMPI_RC_OK);
    ASSERT_NE(library->createMethodMI(broker.cmpi(), ctx, &st), nullptr);

    Result result = broker.newResult();
    st = mi->ft->enumerateInstanceNames(mi, ctx, result.cmpi(),
                                        broker.newObjectPath("root/x", "CIM_Foo"));
    EXPECT_EQ(st.rc, CMPI_RC_OK);
    // Must stop the test on a wrong size, because the second path is indexed next.
    ASSERT_EQ(result.paths().size(), 2u);
    // The namespace and class are those of the path passed in, so this also shows that the
    // provider takes them from the request.
    EXPECT_EQ(formatPath(result.paths()[1]), R"(root/x:CIM_Foo.Name="b")");
    EXPECT_TRUE(result.closed());
    EXPECT_EQ(mi->ft->cleanup(mi, ctx, 1).rc, CMPI_RC_OK);
}

// A library with one of the two factories still opens. The gap shows when the missing one is asked
// for, as a null MI with a status.
TEST(ProviderLibrary, AMissingFactoryAnswersNotSupported)
{
    std::string error;
    auto library = ProviderLibrary::open(SAMPLE_PROVIDER, "SampleInstanceOnly", &error);
    ASSERT_TRUE(library) << error;
    Broker broker;
    CMPIStatus st = broker_test::unwritten();
    EXPECT_EQ(library->createMethodMI(broker.cmpi(), broker.newContext(), &st), nullptr);
    EXPECT_EQ(st.rc, CMPI_RC_ERR_NOT_SUPPORTED);
    // The factory that does exist still works, and the status argument may be null.
    EXPECT_NE(library->createInstanceMI(broker.cmpi(), broker.newContext(), nullptr), nullptr);
}

TEST(ProviderLibrary, OpenFailsWithAReason)
{
    const std::pair<std::string, std::string> cases[] = {
        {SAMPLE_PROVIDER, "Nope"},          // no factory of that name
        {"/nonexistent/libcmpiX.so", "X"},  // no file
    };
    for (const auto &[path, name] : cases) {
        SCOPED_TRACE(path + " " + name);
        std::string error;
        EXPECT_FALSE(ProviderLibrary::open(path, name, &error));
        EXPECT_FALSE(error.empty());
    }
    // The reason must name the symbol that was looked up, so a wrong provider name can be
    // recognised from the message.
    std::string error;
    ProviderLibrary::open(SAMPLE_PROVIDER, "Nope", &error);
    EXPECT_NE(error.find("Nope_Create_InstanceMI"), std::string::npos) << error;
}

std::string effectiveUser()
{
    // The entry lives in storage owned by the C library, and the return copies the name out of it.
    // An id without an entry gives "". The effective user is what WhoAmI is expected to answer
    // when no --user is given.
    passwd *pw = getpwuid(geteuid());
    return pw != nullptr ? pw->pw_name : "";
}

// The text formatInstance gives for the first sample. Note holds say "hi": its quotes are escaped
// once by the formatter and once more for this literal. There is no blank line at the end, so the
// ei case adds the one that separates two instances.
const char kInstanceA[] =
    "instance of CIM_Foo {\n"
    "    Name = \"a\";\n"
    "    Note = \"say \\\"hi\\\"\";\n"
    "    Count = 1;\n"
    "    States = {2, 3};\n"
    "};\n";
const char kInstanceB[] =
    "instance of CIM_Foo {\n"
    "    Name = \"b\";\n"
    "    Note = \"say \\\"hi\\\"\";\n"
    "    Count = 2;\n"
    "    States = {3, 4};\n"
    "};\n";

// One run of the program with what it must answer.
struct RunCase {
    std::vector<std::string> args;  // after the program; "LIB" stands for the sample
    // 0 for success, 1 when the provider or the library fails, 2 for a usage error.
    int exitCode;
    // Compared in full, so failing cases with "" also require that nothing reached standard
    // output.
    std::string out;
    // A text ending in \n also fixes the end of the first line. "" matches anything here, but a
    // run expected to exit with 0 must leave stderr empty as well.
    std::string err;  // expected start of stderr
};

TEST(Runner, VerbsOptionsAndFailures)
{
    // The Echo cases fix how an argument gets its type. Without one, 65535 comes back as a number,
    // while 65536 and -1 come back quoted, as strings. With one, the value must fit it: uint8=256
    // and sint8=12x are usage errors. Of two --user options the later counts, and the word after
    // --user is its value even when it reads --help.
    const RunCase cases[] = {
        {{"LIB", "ein", "CIM_Foo"},
         0,
         "root/cimv2:CIM_Foo.Name=\"a\"\nroot/cimv2:CIM_Foo.Name=\"b\"\n",
         ""},
        {{"LIB", "ei", "root/x:CIM_Foo"}, 0, std::string(kInstanceA) + "\n" + kInstanceB, ""},
        {{"LIB", "gi", R"(CIM_Foo.Name="b")"}, 0, kInstanceB, ""},
        {{"LIB", "cm", "CIM_Foo", "Echo", "Value=65535"}, 0, "65535\n", ""},
        {{"LIB", "cm", "CIM_Foo", "Echo", "Value=65536"}, 0, "\"65536\"\n", ""},
        {{"LIB", "cm", "CIM_Foo", "Echo", "Value=-1"}, 0, "\"-1\"\n", ""},
        {{"LIB", "cm", "CIM_Foo", "Echo", "Value:string=12"}, 0, "\"12\"\n", ""},
        {{"LIB", "cm", "CIM_Foo", "Echo", "Value:sint16=-5"}, 0, "-5\n", ""},
        {{"LIB", "cm", "CIM_Foo", "Echo", "Value:uint64=18446744073709551615"},
         0,
         "18446744073709551615\n",
         ""},
        {{"LIB", "cm", "CIM_Foo", "Echo", "Value:boolean=TRUE"}, 0, "TRUE\n", ""},
        {{"--user", "bob", "LIB", "cm", "CIM_Foo", "WhoAmI"}, 0, "\"bob\"\n", ""},
        {{"LIB", "cm", "CIM_Foo", "WhoAmI"}, 0, "\"" + effectiveUser() + "\"\n", ""},
        {{"--provider", "Sample", SAMPLE_PROVIDER, "ein", "C"},
         0,
         "root/cimv2:C.Name=\"a\"\nroot/cimv2:C.Name=\"b\"\n",
         ""},
        // failures of the provider or the library
        {{"LIB", "gi", R"(CIM_Foo.Name="z")"},
         1,
         "",
         "cmpi-run: CMPI_RC_ERR_NOT_FOUND: no such sample\n"},
        {{"LIB", "cm", "CIM_Foo", "Fail"},
         1,
         "",
         "cmpi-run: CMPI_RC_ERR_ACCESS_DENIED: not allowed\n"},
        {{"LIB", "cm", "CIM_Foo", "Nope"}, 1, "", "cmpi-run: CMPI_RC_ERR_METHOD_NOT_FOUND\n"},
        {{"--provider", "SampleInstanceOnly", "LIB", "cm", "C", "Echo"},
         1,
         "",
         "cmpi-run: CMPI_RC_ERR_NOT_SUPPORTED: no SampleInstanceOnly_Create_MethodMI"},
        {{"--provider", "Nope", "LIB", "ein", "C"}, 1, "", "cmpi-run: CMPI_RC_ERR_FAILED: "},
        {{"/nonexistent/libcmpiX.so", "ein", "C"}, 1, "", "cmpi-run: CMPI_RC_ERR_FAILED: "},
        // usage errors
        {{"LIB", "frobnicate", "C"}, 2, "", "cmpi-run: unknown verb 'frobnicate'\n"},
        {{"LIB", "ein"}, 2, "", "cmpi-run: "},
        {{"LIB", "ein", "C.K="}, 2, "", "cmpi-run: bad path"},
        {{"LIB", "gi", "C", "extra"}, 2, "", "cmpi-run: "},
        {{"LIB", "cm", "C"}, 2, "", "cmpi-run: cm needs a METHOD"},
        {{"LIB", "cm", "C", "Echo", "Value"}, 2, "", "cmpi-run: "},
        {{"LIB", "cm", "C", "Echo", "Value:uint8=256"}, 2, "", "cmpi-run: "},
        {{"LIB", "cm", "C", "Echo", "Value:sint8=12x"}, 2, "", "cmpi-run: "},
        {{"LIB", "cm", "C", "Echo", "Value:boolean=yes"}, 2, "", "cmpi-run: "},
        {{"LIB", "cm", "C", "Echo", "Value:float=1"}, 2, "", "cmpi-run: unknown type"},
        {{"/some/lib.so", "ein", "C"}, 2, "", "cmpi-run: no provider name"},
        {{"--colour", "LIB", "ein", "C"}, 2, "", "cmpi-run: unknown option --colour"},
        // Options come first, each spelled in full with its value apart;
        // "--" ends them.
        {{"--", "LIB", "ein", "CIM_Foo"},
         0,
         "root/cimv2:CIM_Foo.Name=\"a\"\nroot/cimv2:CIM_Foo.Name=\"b\"\n",
         ""},
        {{"--user", "bob", "--user", "al", "LIB", "cm", "CIM_Foo", "WhoAmI"}, 0, "\"al\"\n", ""},
        {{"--user", "--help", "LIB", "cm", "CIM_Foo", "WhoAmI"}, 0, "\"--help\"\n", ""},
        {{"LIB", "--help", "C"}, 2, "", "cmpi-run: unknown verb '--help'\n"},
        {{"--user"}, 2, "", "cmpi-run: --user needs a value\n"},
        {{"--user=bob", "LIB", "ein", "C"}, 2, "", "cmpi-run: unknown option --user=bob\n"},
        {{"--us", "bob", "LIB", "ein", "C"}, 2, "", "cmpi-run: unknown option --us\n"},
        {{"-hx"}, 2, "", "cmpi-run: unknown option -hx\n"},
        {{"-", "ein", "C"}, 2, "", "cmpi-run: unknown option -\n"},
    };
    for (const RunCase &c : cases) {
        std::vector<std::string> argv{CMPI_RUN};
        // Replaces an argument that is exactly LIB; other arguments pass unchanged.
        for (const std::string &a : c.args) argv.push_back(a == "LIB" ? SAMPLE_PROVIDER : a);
        // The trace keeps the short form with LIB, as written in the table.
        std::string shown;
        for (const std::string &a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        test_support::RunResult r = test_support::run(argv);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.out, c.out);
        // Cuts the real text to the expected length, which makes this a comparison of the
        // beginning. A shorter real text is left whole and fails.
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
        if (c.exitCode == 2) {
            // Usage errors must also point the user to the help.
            EXPECT_NE(r.err.find("--help"), std::string::npos);
        }
        if (c.exitCode == 0) {
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(Runner, HelpListsTheVerbs)
{
    test_support::RunResult r = test_support::run({CMPI_RUN, "--help"});
    EXPECT_EQ(r.exitCode, 0);
    // Looks for the words alone, so the help can be reworded without touching this test.
    for (const char *word : {"usage:", "ein", "ei", "gi", "cm", "--user", "--provider"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    EXPECT_EQ(r.err, "");

    // The first of --help and --version among the options answers, whatever
    // else they hold.
    const std::vector<std::string> helps[] = {
        {"-h"}, {"--colour", "--help"}, {"--user", "bob", "--help", "--version", "--colour"}};
    for (const std::vector<std::string> &args : helps) {
        std::vector<std::string> argv{CMPI_RUN};
        argv.insert(argv.end(), args.begin(), args.end());
        test_support::RunResult help = test_support::run(argv);
        EXPECT_EQ(help.exitCode, 0) << args.back();
        // Compared with the plain --help run above, so an unknown option before or after the
        // deciding one must add no message to the output.
        EXPECT_EQ(help.out, r.out) << args.back();
    }
    // The counterpart of the last list above: here --version stands first and wins.
    test_support::RunResult version = test_support::run({CMPI_RUN, "--version", "--help"});
    EXPECT_EQ(version.exitCode, 0);
    // A search with rfind from position 0 can match at the very start and nowhere else.
    EXPECT_EQ(version.out.rfind("cmpi-run ", 0), 0u) << version.out;
}

}  // namespace
