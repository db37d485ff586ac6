// Names are compared the same under every locale a broker may set: in a
// Turkish locale, the C library folds 'I' to dotless 'ı' and 'i' to 'İ'.
#include <ctype.h>
#include <locale.h>
#include <stdlib.h>

#include <string>

#include "provider_fixture.h"

using testbroker::Result;

namespace {

const char kTurkish[] = "tr_TR.UTF-8";

// Sets the Turkish locale: the machine's own, or one made with localedef in
// `scratch` when the machine has none. Empty, or why it cannot be had.
std::string use_turkish_locale(const test_support::TempDir &scratch)
{
    if (setlocale(LC_ALL, kTurkish) == nullptr) {
        test_support::RunResult made = test_support::run(
            {"/usr/bin/localedef", "-i", "tr_TR", "-f", "UTF-8", scratch.file(kTurkish)});
        if (made.exitCode != 0)
            return "no tr_TR.UTF-8 locale, and localedef could not make one: " + made.err;
        setenv("LOCPATH", scratch.path().c_str(), 1);
        if (setlocale(LC_ALL, kTurkish) == nullptr)
            return "the locale made by localedef is refused";
    }
    // The C library's own table (a sanitizer build replaces strcasecmp by an
    // ASCII one of its own, so only a plain build shows the fault there).
    if (tolower('I') == 'i') return "this C library folds I to i in tr_TR.UTF-8";
    return "";
}

class TurkishLocale : public ProviderTest {
protected:
    void TearDown() override
    {
        setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        ProviderTest::TearDown();
    }
    test_support::TempDir scratch;
};

TEST_F(TurkishLocale, ClassAndMethodNamesIgnoreLetterCaseAsInASCII)
{
    std::string unavailable = use_turkish_locale(scratch);
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    struct Case {
        const char *className;
        const char *method;
    };
    for (const Case &c :
         {Case{"cim_jobqueue", "requeststatechange"}, Case{"CIM_JOBQUEUE", "REQUESTSTATECHANGE"}}) {
        SCOPED_TRACE(std::string(c.className) + "." + c.method);
        Result result = broker->newResult();
        CMPIObjectPath *path =
            queuePath("scan", "CIM_ComputerSystem", "CIM_JobQueue", "fake-system", c.className);
        CMPIStatus status = invoke(result, path, c.method, stateArgs(2));
        EXPECT_EQ(status.rc, CMPI_RC_OK) << message(status);
    }
    EXPECT_EQ(fake_device().stateChangeCalls, 2);
}

}  // namespace
