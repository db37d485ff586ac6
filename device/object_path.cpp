// Key check of an object path handed to the provider.
#include <new>
#include <string>

#include "device_impl.h"

namespace jobqueue_device {
namespace {

// Checks that an object path carries each requested key with a usable text value, and hands those
// values out as CMPIString pointers. check_keys walks the names in order and stops at the first
// bad one, leaving through refuse, which fills the status and returns 1 for the caller to pass on.
// check_object_path wraps that walk and wipes the output when it fails. On success the status is
// not written, so the return value decides.
int refuse(const CMPIBroker *broker, CMPIStatus *status, CMPIrc rc, const std::string &message)
{
    if (status != nullptr) {
        status->rc = rc;
        status->msg = (broker != nullptr && broker->eft != nullptr)
                          ? broker->eft->newString(broker, message.c_str(), nullptr)
                          : nullptr;
    }
    return 1;
}

int check_keys(const CMPIBroker *broker, const CMPIObjectPath *path, const char *const *keyNames,
               CMPIString **keyValues, int keyCount, CMPIStatus *status)
{
    try {
        if (path == nullptr || path->hdl == nullptr || path->ft == nullptr) {
            return refuse(broker, status, CMPI_RC_ERR_INVALID_PARAMETER, "No object path");
        }
        // A count of zero or less needs no names: the loop is skipped and any usable path is
        // accepted.
        if (keyCount > 0 && keyNames == nullptr) {
            return refuse(broker, status, CMPI_RC_ERR_FAILED, "No key names to check");
        }
        for (int i = 0; i < keyCount; ++i) {
            const char *name = keyNames[i];
            if (name == nullptr) {
                return refuse(broker, status, CMPI_RC_ERR_FAILED, "No key names to check");
            }
            // Starts as OK, so a broker that reports a missing key only through the datum is still
            // judged by the tests below.
            CMPIStatus rc = {CMPI_RC_OK, nullptr};
            CMPIData key = path->ft->getKey(path, name, &rc);
            // Brokers report a missing key by the code, the notFound bit, or a
            // null datum of type CMPI_null, depending on the broker.
            if (rc.rc != CMPI_RC_OK || (key.state & CMPI_notFound) || key.type == CMPI_null) {
                return refuse(broker, status, CMPI_RC_ERR_INVALID_PARAMETER,
                              std::string("Missing key property: ") + name);
            }
            if (key.state & CMPI_nullValue) {
                return refuse(broker, status, CMPI_RC_ERR_INVALID_PARAMETER,
                              std::string("Key property ") + name + " has no value");
            }
            CMPIString *value = nullptr;
            if (key.type == CMPI_string) {
                // The broker's string is passed on as it is, without a copy, unlike the plain
                // characters below.
                value = key.value.string;
                // The provider reads the text later; a string without one is no value.
                if (value == nullptr || value->hdl == nullptr || value->ft == nullptr ||
                    value->ft->getCharPtr == nullptr ||
                    value->ft->getCharPtr(value, nullptr) == nullptr) {
                    return refuse(broker, status, CMPI_RC_ERR_INVALID_PARAMETER,
                                  std::string("Key property ") + name + " has no value");
                }
            } else if (key.type == CMPI_chars) {
                if (key.value.chars == nullptr) {
                    return refuse(broker, status, CMPI_RC_ERR_INVALID_PARAMETER,
                                  std::string("Key property ") + name + " has no value");
                }
                // Without a broker no CMPIString can be made, so value stays null and the key is
                // refused as a general failure, not as a bad parameter.
                if (broker != nullptr && broker->eft != nullptr) {
                    value = broker->eft->newString(broker, key.value.chars, nullptr);
                }
                if (value == nullptr || value->hdl == nullptr) {
                    return refuse(broker, status, CMPI_RC_ERR_FAILED,
                                  std::string("Cannot copy key property ") + name);
                }
            } else {
                return refuse(broker, status, CMPI_RC_ERR_INVALID_PARAMETER,
                              std::string("Key property ") + name + " is not a string");
            }
            // A null keyValues makes this a pure check. Values are stored as the walk goes, so a
            // later refusal leaves earlier slots filled until check_object_path clears them.
            if (keyValues != nullptr) keyValues[i] = value;
        }
        return 0;
    } catch (const std::bad_alloc &) {
        // Only the message texts allocate.
        if (status != nullptr) {
            // Set directly, because refuse takes a std::string and building one could allocate
            // again.
            status->rc = CMPI_RC_ERR_FAILED;
            status->msg = nullptr;
        }
        return 1;
    }
}

}  // namespace

int check_object_path(const CMPIBroker *broker, const CMPIObjectPath *path,
                      const char *const *keyNames, CMPIString **keyValues, int keyCount,
                      CMPIStatus *status)
{
    int rc = check_keys(broker, path, keyNames, keyValues, keyCount, status);
    // A refused path hands out no keys, not the ones before the bad one.
    if (rc != 0 && keyValues != nullptr) {
        // Clears every slot, also those never reached: with three names and the second missing,
        // slot 0 was filled, and all three end up null. The array must therefore hold keyCount
        // entries even when the check fails.
        for (int i = 0; i < keyCount; ++i) keyValues[i] = nullptr;
    }
    return rc;
}

}  // namespace jobqueue_device
