// A CMPI broker that keeps nothing: every object the provider makes lives in
// a scratch arena that each returnInstance / returnObjectPath empties, and
// what is returned is only counted. It times the provider's own work on an
// enumeration, without a recording broker's copies.
#pragma once

#include <cstddef>
#include <memory>

#include "cmpidt.h"
#include "cmpift.h"

namespace bench {

class NullBroker {
public:
    NullBroker();
    ~NullBroker();
    NullBroker(const NullBroker &) = delete;
    NullBroker &operator=(const NullBroker &) = delete;

    const CMPIBroker *cmpi() const;
    const CMPIContext *context() const;
    // A request path of class CIM_JobQueue in root/cimv2, made outside the arena.
    const CMPIObjectPath *classPath() const;
    // A fresh result; the counts below restart.
    const CMPIResult *newResult();

    size_t returned() const;  // instances and paths delivered since newResult
    int done() const;
    size_t textBytes() const;  // bytes of the texts set, so nothing is skipped

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace bench
