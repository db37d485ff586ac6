// Helpers shared by the broker tests.
#pragma once

#include <string>

#include "cmpimacs.h"
#include "test_broker.h"

namespace broker_test {

// The text of a string, read without counting a provider call.
inline std::string text(const CMPIString *s)
{
    testbroker::Uncounted uncounted;
    if (s == nullptr) return "<null object>";
    const char *chars = CMGetCharsPtr(s, nullptr);
    return chars != nullptr ? chars : "<null text>";
}

// A status for out-params, preset to a code no service answers, so a test
// sees whether the service wrote it.
inline CMPIStatus unwritten()
{
    return CMPIStatus{CMPI_RC_ERR_INVALID_CLASS, nullptr};
}

}  // namespace broker_test
