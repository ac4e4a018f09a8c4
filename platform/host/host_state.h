#pragma once
// The host stand-in's record of what happened: the ordered call log, pending faults, withheld
// entry points, registrations and misuse.
#include <string>

#include "platform/host/host_runtime.h"

namespace zrv::host {

// Appends the name to the call log; the graphics worlds' observer does the same.
void recordCall(const char* name);

// True when a pending fault picks this call of the named entry point; that fault is used up.
bool callFails(const char* name);

bool isWithheld(const char* name);

Registrations& registrationsToFill();

// A call the real host would not survive (a stale object, an unbalanced unlock...): it acts on
// nothing and unbalanced() reports it.
void countMisuse(const std::string& what);

int misuseCount();
const std::string& firstMisuse();

}  // namespace zrv::host
