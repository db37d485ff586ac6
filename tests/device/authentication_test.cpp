// get_user_for_authentication with contexts of the test broker.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "device_impl.h"
#include "test_broker.h"

namespace {

using testbroker::Fault;
using testbroker::Service;

// Checks get_user_for_authentication against contexts of the test broker: it returns 0 and stores
// a uid, or returns nonzero and leaves the caller's variable alone. The fixture builds contexts
// whose principal is a name, absent or some other value, and PrincipalOverride wraps such a
// context to answer with a datum of the test's choosing. Refusals come first, by input and then by
// broker fault, followed by the accepted account.
constexpr const char *kPrincipal = "CMPIPrincipal";
// Not 0, so a refused call that still wrote root's uid would show up.
constexpr CMPIUint32 kUntouched = 12345;

// A broker context whose principal entry is a fixed datum the test broker
// never hands out itself (CMPI_chars, a null string object).
struct PrincipalOverride {
    CMPIContext object;  // first: the slot gets this pointer back
    CMPIContextFT ft;
    const CMPIContext *inner;
    CMPIData answer;

    // The whole function table is copied and one slot replaced. The handle is shared with the
    // wrapped context, so the other slots still find its data. object points at this instance's
    // own ft, so a copied override would go on using the source's table.
    PrincipalOverride(const CMPIContext *context, CMPIData data)
        : object{context->hdl, &ft}, ft(*context->ft), inner(context), answer(data)
    {
        ft.getEntry = getEntry;
    }
    static CMPIData getEntry(const CMPIContext *ctx, const char *name, CMPIStatus *rc)
    {
        auto *self = reinterpret_cast<const PrincipalOverride *>(ctx);
        if (std::strcmp(name, kPrincipal) != 0)
            return self->inner->ft->getEntry(self->inner, name, rc);
        if (rc != nullptr) *rc = CMPIStatus{CMPI_RC_OK, nullptr};
        return self->answer;
    }
};

class Authentication : public ::testing::Test {
protected:
    CMPIContext *context_with(std::optional<std::string> principal)
    {
        CMPIContext *c = broker_.newContext();
        broker_.setPrincipal(c, std::move(principal));
        return c;
    }
    // The status is checked with EXPECT because ASSERT needs a function that returns void.
    CMPIContext *context_with_entry(const CMPIValue *value, CMPIType type)
    {
        CMPIContext *c = broker_.newContext();
        EXPECT_EQ(c->ft->addEntry(c, kPrincipal, value, type).rc, CMPI_RC_OK);
        return c;
    }

    testbroker::Broker broker_;
    // Must stay below broker_: members are initialised in order of declaration.
    const CMPIBroker *mb_ = broker_.cmpi();
};

TEST_F(Authentication, RefusesRequestsWithoutAUsableUser)
{
    CMPIValue uid{};
    uid.uint32 = 0;
    CMPIData nullString{};
    nullString.type = CMPI_string;
    nullString.value.string = nullptr;
    CMPIData nullChars{};
    nullChars.type = CMPI_chars;
    nullChars.value.chars = nullptr;
    // Declared outside the lambdas because these return a pointer into the override, which has to
    // live until the call under test is over.
    std::unique_ptr<PrincipalOverride> override1, override2;

    struct Case {
        const char *label;
        // Called inside the loop, so each context is built under the trace of its own case.
        std::function<const CMPIContext *()> context;
    };
    const Case cases[] = {
        {"no context", [] { return nullptr; }},
        {"no principal", [&] { return context_with(std::nullopt); }},
        {"empty name", [&] { return context_with(""); }},
        {"string without text",
         [&] {
             CMPIContext *c = broker_.newContext();
             broker_.setPrincipalNullText(c);
             return c;
         }},
        {"unknown account", [&] { return context_with("no-such-user-7f3a"); }},
        {"a number, even root's uid", [&] { return context_with_entry(&uid, CMPI_uint32); }},
        {"a null string", [&] { return context_with_entry(nullptr, CMPI_string); }},
        {"a string object that is null",
         [&] {
             // The wrapped context names root, which is accepted elsewhere in these tests, so the
             // refusal must come from the null datum.
             override1 = std::make_unique<PrincipalOverride>(context_with("root"), nullString);
             return &override1->object;
         }},
        {"chars that are null",
         [&] {
             override2 = std::make_unique<PrincipalOverride>(context_with("root"), nullChars);
             return &override2->object;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        CMPIUint32 user = kUntouched;
        EXPECT_NE(jobqueue_device::get_user_for_authentication(mb_, c.context(), &user), 0);
        EXPECT_EQ(user, kUntouched);
    }
}

TEST_F(Authentication, RefusesWhenTheBrokerFails)
{
    struct Case {
        const char *label;
        Service service;
        Fault fault;
    };
    const Case cases[] = {
        {"getEntry fails", Service::GetEntry, Fault::FailStatus},
        {"getEntry answers no datum", Service::GetEntry, Fault::NullObject},
        {"getEntry answers a string with a null handle", Service::GetEntry, Fault::NullHandle},
        {"getCharPtr answers no text", Service::GetCharPtr, Fault::NullObject},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        CMPIContext *context = context_with("root");
        // Set only after the context is built, so that the fault meets the call under test and not
        // the setup.
        broker_.fail(c.service, c.fault);
        CMPIUint32 user = kUntouched;
        EXPECT_NE(jobqueue_device::get_user_for_authentication(mb_, context, &user), 0);
        broker_.clearFaults();
        EXPECT_EQ(user, kUntouched);
    }
}

TEST_F(Authentication, KnownAccountGivesItsUid)
{
    CMPIUint32 user = kUntouched;
    ASSERT_EQ(jobqueue_device::get_user_for_authentication(mb_, context_with("root"), &user), 0);
    EXPECT_EQ(user, 0u);

    char root[] = "root";
    CMPIData chars{};
    chars.type = CMPI_chars;
    chars.value.chars = root;
    // The wrapped context names an unknown account while the override answers "root", so uid 0
    // proves that the chars datum was used.
    PrincipalOverride context(context_with("no-such-user-7f3a"), chars);
    // Reset, or the 0 from the first call would satisfy the check below.
    user = kUntouched;
    ASSERT_EQ(jobqueue_device::get_user_for_authentication(mb_, &context.object, &user), 0);
    EXPECT_EQ(user, 0u);

    EXPECT_NE(jobqueue_device::get_user_for_authentication(mb_, context_with("root"), nullptr), 0);
}

}  // namespace
