// The call log, faults, withheld names, registrations and misuse of the host stand-in, and the
// control functions that tests and tools use on them.
#include "platform/host/host_state.h"

#include <algorithm>
#include <vector>

#include "platform/gworld/gworld_control.h"
#include "platform/host/host_objects.h"

namespace zrv::host {

namespace {

// Keeps one process-wide record that the entry points write and the control functions read. An
// entry point logs its name with recordCall, asks callFails whether to act as failing, and reports
// bad arguments through countMisuse; the graphics worlds feed the same log through an observer.
// unbalanced joins this record with the live-object and graphics-world counts into one text, and
// resetHost empties the record between runs.
struct PendingFault {
    std::string name;
    int occurrence;
    int seen;
};

struct HostState {
    std::vector<std::string> log;
    std::vector<PendingFault> faults;
    std::vector<std::string> withheld;
    Registrations registrations;
    int misuses = 0;
    std::string firstMisuse;
};

// Built on first use, so a call logged during static initialisation finds it ready.
HostState& state() {
    static HostState instance;
    return instance;
}

void logGraphicsCall(const char* name, void*) { recordCall(name); }

void installGraphicsObserver() { zrvGWorldSetObserver(&logGraphicsCall, nullptr); }

// Graphics-world calls made before the first host call still reach the log.
const bool observerInstalled = (installGraphicsObserver(), true);

void appendCount(std::string& report, int count, const char* what) {
    // Tests for 0 and not for a positive count, because a negative number of pixel locks must be
    // reported too.
    if (count == 0) {
        return;
    }
    if (!report.empty()) {
        report += "; ";
    }
    report += std::to_string(count) + " " + what;
}

}  // namespace

void recordCall(const char* name) { state().log.emplace_back(name); }

bool callFails(const char* name) {
    bool fails = false;
    std::vector<PendingFault>& faults = state().faults;
    for (auto fault = faults.begin(); fault != faults.end();) {
        // seen advances only when the name matches. With occurrence 1, the first call compares 0
        // with 1 and passes, the second compares 1 with 1 and fails. The loop goes on after a hit
        // so that other faults of the same name count this call too.
        if (fault->name == name && fault->seen++ == fault->occurrence) {
            fails = true;
            fault = faults.erase(fault);
        } else {
            ++fault;
        }
    }
    return fails;
}

bool isWithheld(const char* name) {
    const std::vector<std::string>& withheld = state().withheld;
    return std::find(withheld.begin(), withheld.end(), name) != withheld.end();
}

Registrations& registrationsToFill() { return state().registrations; }

void countMisuse(const std::string& what) {
    // The first description is kept, since later misuses often follow from it.
    if (state().misuses++ == 0) {
        state().firstMisuse = what;
    }
}

int misuseCount() { return state().misuses; }

const std::string& firstMisuse() { return state().firstMisuse; }

const Registrations& registrations() { return state().registrations; }

void withholdEntryPoint(const std::string& name) { state().withheld.push_back(name); }

void failCall(const std::string& name, int occurrence) {
    if (occurrence >= 0) {
        state().faults.push_back(PendingFault{name, occurrence, 0});
    }
}

// These faults are kept by the graphics worlds, not in the list above, so resetHost clears them
// separately.
void failGraphicsCall(const std::string& name, int occurrence) { zrvGWorldFailCall(name.c_str(), occurrence); }

const std::vector<std::string>& callLog() { return state().log; }

void clearCallLog() { state().log.clear(); }

std::string unbalanced() {
    std::string report;
    appendCount(report, livePictureCount(), "pictures alive");
    appendCount(report, liveGraphicsCount(), "graphics objects alive");
    appendCount(report, heldDescriptionLocks(), "picture description locks held");
    appendCount(report, zrvGWorldLiveWorlds(), "graphics worlds alive");
    appendCount(report, zrvGWorldLockedPixMaps(), "pixel locks held (negative: unbalanced unlocks)");
    appendCount(report, zrvGWorldMisuses(), "misused graphics-world calls");
    // Yields text such as "2 misused host calls, first: " followed by the stored description, so
    // this part has to come last.
    if (misuseCount() != 0) {
        appendCount(report, misuseCount(), "misused host calls, first: ");
        report += firstMisuse();
    }
    return report;
}

// Objects still alive stay registered, so unbalanced goes on reporting them after a reset.
void resetHost() {
    HostState& s = state();
    s.log.clear();
    s.faults.clear();
    s.withheld.clear();
    s.registrations = Registrations{};
    s.misuses = 0;
    s.firstMisuse.clear();
    zrvGWorldClearFaults();
    zrvGWorldClearMisuses();
    zrvGWorldSetPixelLimit(0);
    installGraphicsObserver();
    (void)observerInstalled;
}

}  // namespace zrv::host
