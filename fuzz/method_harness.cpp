/*
 * Calls the plug-in's scaling method once on a generated source picture, with at most one fault
 * armed, and checks what comes back against a separately computed expectation. After the call, a
 * counting model replays the method's sequence of calls to learn whether a picture is due, and the
 * scalar engine supplies the bytes it must hold. A faultless variant of the run turns its call log
 * and allocation requests into a list of faults to inject. The host, its entry table, the pixel
 * limit and the allocation gate are shared state, so runs must not overlap, and each run resets
 * the host first.
 */
#include "fuzz/method_harness.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>

#include "hostcall/host_entry_table.h"
#include "platform/gworld/gworld_control.h"
#include "platform/host/host_objects.h"
#include "plugin/plugin_entry.h"
#include "resample/filter_table.h"
#include "resample/resampler.h"
#include "tests/support/pixel_fixtures.h"

namespace zrv::reliability {

// These strings are matched as text by FaultModel::fails, so a name added here also needs its
// place in expectedOutcome; otherwise the model predicts that its failure changes nothing.
const std::vector<std::string> failableHostCalls = {
    "lockPictureDescription",      "REALGetPropValueInt", "REALLoadObjectMethod",
    "pluginPictureGraphicsGetter", "newPicture",          "DrawPicture",
    "REALBuildPictureFromGWorld",
};
const std::vector<std::string> failableGraphicsCalls = {"NewGWorld", "GetGWorldPixMap", "LockPixels", "GetPixBaseAddr"};
// The two lock functions for objects and unlockPictureDescription take the early refusal in
// expectedOutcome. The other names go through the model, where a withheld name fails at every use.
const std::vector<std::string> withholdableEntryPoints = {
    "REALLockObject",
    "REALUnlockObject",
    "lockPictureDescription",
    "unlockPictureDescription",
    "REALGetPropValueInt",
    "REALLoadObjectMethod",
    "pluginPictureGraphicsGetter",
    "newPicture",
    "REALBuildPictureFromGWorld",
};
// Without these the method could not give back what it holds, so it makes no call.
const std::vector<std::string> holdingEntryPoints = {"REALLockObject", "REALUnlockObject", "unlockPictureDescription"};

namespace {

using host::PictureKind;

// A graphics world's bounds are 16-bit, so the method refuses longer sides before any call.
constexpr std::int32_t largestSide = 32767;

// Sorts logged names into the two fault kinds. It is wider than the failable list because the log
// may also hold releases and plain queries; a graphics call left out here would be injected as a
// host call.
const std::vector<std::string> graphicsCallNames = {"NewGWorld",    "DisposeGWorld",  "GetGWorldPixMap", "LockPixels",
                                                    "UnlockPixels", "GetPixBaseAddr", "GetPixRowBytes",  "GetPixDepth"};

bool isGraphicsCall(const std::string& name) {
    for (const std::string& known : graphicsCallNames) {
        if (known == name) return true;
    }
    return false;
}

const char* kindName(PictureKind kind) {
    switch (kind) {
        case PictureKind::world32:
            return "32-bit world";
        case PictureKind::world16:
            return "16-bit world";
        case PictureKind::world8:
            return "8-bit world";
        case PictureKind::otherForm:
            return "other form";
    }
    return "?";
}

const char* allocationName(AllocationKind kind) {
    switch (kind) {
        case AllocationKind::intermediateBuffer:
            return "intermediate buffer";
        case AllocationKind::listArray:
            return "list array";
        case AllocationKind::listStorage:
            return "list storage";
        case AllocationKind::scratch:
            return "scratch";
    }
    return "?";
}

// Loads the plug-in on first use and keeps the function pointer, or the null, for the life of the
// process. That first use resets the host, so callers ask for the method before they create any
// picture.
ScalingMethodFunction registeredScalingMethod() {
    static const ScalingMethodFunction method = [] {
        host::resetHost();
        REALPluginMain(&host::resolveEntryPoint);
        const host::Registrations& registered = host::registrations();
        ScalingMethodFunction found = nullptr;
        // Only a last registered extension with exactly one method is accepted, so an unexpected
        // registration gives null instead of a call through a pointer of another signature.
        if (!registered.classExtensions.empty() && registered.classExtensions.back()->methodCount == 1) {
            found = reinterpret_cast<ScalingMethodFunction>(registered.classExtensions.back()->methods[0].function);
        }
        return found;
    }();
    return method;
}

// ---- The model: what the call must give, from the arguments and the one fault. ----

struct Expectation {
    bool touchesNothing = false;  // refused by the argument checks, before any call
    bool picture = false;         // a result is due (allocation faults aside, see runMethodCase)
    bool drawn = true;            // the pixels read are the source's; otherwise an undrawn black copy
};

// Counts the calls of each failable name the way the stand-ins do, and answers whether this one
// fails under the fault.
class FaultModel {
public:
    explicit FaultModel(const Fault& fault) : fault_(fault) {}
    bool fails(const char* name) {
        // A withheld entry point is absent at every use, so no occurrence is counted.
        if (fault_.kind == FaultKind::withheldEntryPoint) return fault_.name == name;
        // The count advances on every ask, whether or not the fault strikes. With "NewGWorld" at
        // occurrence 1, the first ask sees 0 and passes and the second sees 1 and fails.
        const int occurrence = seen_[name]++;
        return (fault_.kind == FaultKind::hostCall || fault_.kind == FaultKind::graphicsCall) && fault_.name == name &&
               fault_.occurrence == occurrence;
    }
    // A picture's pixels as the host's drawing holds them: the other form needs no world.
    bool pixelsHeld(PictureKind kind) {
        if (kind == PictureKind::otherForm) return true;
        // The short circuit is part of the model: when GetGWorldPixMap fails, the other two are
        // neither asked nor counted, since the sequence stops there.
        return !fails("GetGWorldPixMap") && !fails("LockPixels") && !fails("GetPixBaseAddr");
    }

private:
    // Held by reference, so the fault must outlive the model.
    const Fault& fault_;
    std::map<std::string, int> seen_;
};

// Replays the failable calls in the order the method makes them. Each question to the model
// advances a counter, so reordering the questions, or asking one too many, shifts which occurrence
// the fault strikes.
Expectation expectedOutcome(const MethodCase& call) {
    Expectation nothing;
    // A side of 32767 passes and 32768 is refused, as are zero, negative sides and a mode without
    // a filter.
    if (call.nullSelf || call.height <= 0 || call.width <= 0 || filterOfMode(call.mode) == nullptr ||
        call.width > largestSide || call.height > largestSide) {
        nothing.touchesNothing = true;
        return nothing;
    }
    if (call.fault.kind == FaultKind::withheldEntryPoint &&
        std::find(holdingEntryPoints.begin(), holdingEntryPoints.end(), call.fault.name) != holdingEntryPoints.end()) {
        nothing.touchesNothing = true;
        return nothing;
    }
    FaultModel model(call.fault);
    Expectation e;

    // The picture's own 32-bit world is read in place; any other depth or form is converted.
    bool acquired = false;
    if (!model.fails("lockPictureDescription") && call.kind != PictureKind::otherForm) {
        // The pixel map is asked for before the kind is tested, so 16-bit and 8-bit worlds use up
        // an occurrence too. For an 8-bit source with GetGWorldPixMap failing at occurrence 1,
        // occurrence 0 goes here and 1 falls in the host's drawing, so the copy stays black but a
        // picture is still due.
        if (!model.fails("GetGWorldPixMap") && call.kind == PictureKind::world32) {
            acquired = !model.fails("LockPixels") && !model.fails("GetPixBaseAddr");
        }
    }
    // A 32-bit world whose in-place access failed also comes here. If LockPixels fails at
    // occurrence 0, the conversion's own locks are occurrences 1 and later, so the picture is
    // still due with the source's pixels.
    if (!acquired) {
        // Both sides are read before either is tested, so occurrence 0 is the width and occurrence
        // 1 the height even when the width fails.
        const bool widthRead = !model.fails("REALGetPropValueInt");
        const bool heightRead = !model.fails("REALGetPropValueInt");
        if (!widthRead || !heightRead) return nothing;
        if (model.fails("newPicture") || model.fails("NewGWorld")) return nothing;
        // A copy without a graphics object or "DrawPicture" is given back; one whose drawing
        // failed inside the host cannot be told from a drawn one, and stays black.
        if (model.fails("pluginPictureGraphicsGetter") || model.fails("REALLoadObjectMethod")) return nothing;
        // A failed DrawPicture ends the expression before either picture's pixels are asked for.
        // Otherwise the source is held first and then the copy, which is a 32-bit world.
        e.drawn = !model.fails("DrawPicture") && model.pixelsHeld(call.kind) && model.pixelsHeld(PictureKind::world32);
        // The copy is acquired in place or not at all: there is no second conversion.
        if (model.fails("lockPictureDescription") || !model.pixelsHeld(PictureKind::world32)) return nothing;
    }

    // A target of 2000x2000 is exactly 4,000,000 pixels and passes, while 2001x2000 gives nil.
    // Unlike the argument checks, this refusal comes after host calls were made, so touchesNothing
    // stays false.
    if (static_cast<long long>(call.width) * call.height > harnessPixelLimit) return nothing;
    // This is the target's world: occurrence 0 of NewGWorld when the source was read in place,
    // occurrence 1 after a conversion.
    if (model.fails("NewGWorld") || !model.pixelsHeld(PictureKind::world32)) return nothing;
    if (model.fails("REALBuildPictureFromGWorld")) return nothing;
    e.picture = true;
    return e;
}

// ---- The run. ----

// Fails the fault's allocation, if it names one, and records every request.
struct AllocationRecorder {
    // Must be set before the gate is installed, because decide dereferences it on each request.
    const Fault* fault = nullptr;
    // Indexed by the numeric value of the allocation kind, so those values must stay within 0 to
    // 3.
    int seen[4] = {};
    // Tells a fault that was reached from one that was merely armed.
    bool struck = false;
    std::vector<Fault> requests;

    static bool decide(AllocationKind kind, std::size_t, void* context) {
        auto& self = *static_cast<AllocationRecorder*>(context);
        const int occurrence = self.seen[static_cast<int>(kind)]++;
        // Recorded before the decision, so a refused request is listed too. The entry is already
        // in the form of the fault that would strike it, which lets injectionPoints copy the list
        // unchanged.
        self.requests.push_back(Fault{FaultKind::allocation, "", kind, occurrence});
        const Fault& fault = *self.fault;
        if (fault.kind == FaultKind::allocation && fault.allocation == kind && fault.occurrence == occurrence) {
            self.struck = true;
            return false;
        }
        return true;
    }
};

// The scalar engine on the same pixels with the same allocation fault: the bytes of every target
// pixel, rows packed, or nothing when the engine gives no result.
std::optional<std::vector<std::uint8_t>> referencePixels(const MethodCase& call, const std::vector<std::uint8_t>& rgb,
                                                         const Fault& fault) {
    testing::MemoryPixels source(call.sourceWidth, call.sourceHeight);
    for (std::int32_t y = 0; y < call.sourceHeight; ++y) {
        for (std::int32_t x = 0; x < call.sourceWidth; ++x) {
            const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * call.sourceWidth + x) * 3];
            source.set(x, y, p[0], p[1], p[2]);
        }
    }
    // The vector paths' scratch block has no counterpart in the scalar engine.
    Fault engineFault = fault;
    // Host and graphics faults have no meaning inside the engine; their effect is already settled
    // by whether a reference is asked for and by the pixels passed in.
    if (fault.kind != FaultKind::allocation || fault.allocation == AllocationKind::scratch) engineFault = Fault{};
    AllocationRecorder recorder;
    recorder.fault = &engineFault;
    setAllocationGate(&AllocationRecorder::decide, &recorder);
    testing::MemoryTarget target;
    resamplePixels(source.view(), call.width, call.height, *filterOfMode(call.mode)->filter, target.provider(),
                   EnginePath::scalar);
    // The gate holds a pointer to the local recorder, so it has to be removed before this function
    // returns.
    setAllocationGate(nullptr, nullptr);
    // Exactly one finish call counts as a result. An allocation fault that stops the engine
    // therefore yields nothing, which the caller reads as nil being due.
    if (target.finishCalls != 1) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(static_cast<std::size_t>(call.width) * call.height * 4);
    for (std::int32_t y = 0; y < call.height; ++y) {
        const std::uint8_t* row = target.pixels.pixel(0, y);
        bytes.insert(bytes.end(), row, row + 4 * static_cast<std::size_t>(call.width));
    }
    return bytes;
}

// Everything the source picture holds, padding included, to show that the call wrote nothing.
std::vector<std::uint8_t> snapshot(HostObject picture) {
    if (picture->kind == PictureKind::otherForm) return picture->rgb;
    long rowBytes = 0;
    const char* base = zrvGWorldInspectPixels(picture->world, &rowBytes);
    if (base == nullptr) return {};
    return std::vector<std::uint8_t>(base, base + static_cast<std::size_t>(rowBytes) * picture->height);
}

// The state wraps modulo 2^32, so a seed always gives the same bytes. The top byte is used because
// the low bits are weak: the lowest merely alternates, since multiplier and increment are both
// odd. From state 0 the first byte is 60.
std::uint32_t nextNoise(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 24;
}

// The pixels, then noise in every byte the method must not read: byte 0 of each 32-bit pixel and
// the padding beyond each row's pixels.
bool makeSource(const MethodCase& call, HostObject& picture) {
    picture = host::createPicture(call.kind, call.sourceWidth, call.sourceHeight);
    if (picture == nullptr) return false;
    std::vector<std::uint8_t> rgb = call.rgb;
    // The given pixels need not match the size: missing ones become black and surplus ones are
    // dropped.
    rgb.resize(static_cast<std::size_t>(call.sourceWidth) * call.sourceHeight * 3, 0);
    host::writePictureRGB(picture, rgb.data(), static_cast<std::size_t>(call.sourceWidth) * 3);
    if (call.kind == PictureKind::otherForm) return true;
    long rowBytes = 0;
    auto* base = reinterpret_cast<std::uint8_t*>(zrvGWorldInspectPixels(picture->world, &rowBytes));
    const int bytesPerPixel = call.kind == PictureKind::world32 ? 4 : call.kind == PictureKind::world16 ? 2 : 1;
    std::uint32_t state = call.noise;
    for (std::int32_t y = 0; y < call.sourceHeight; ++y) {
        std::uint8_t* row = base + static_cast<std::size_t>(y) * rowBytes;
        if (call.kind == PictureKind::world32) {
            for (std::int32_t x = 0; x < call.sourceWidth; ++x)
                row[4 * x] = static_cast<std::uint8_t>(nextNoise(state));
        }
        // With 8-bit pixels, a width of 5 and rows of 8 bytes, this fills bytes 5, 6 and 7. The
        // noise state runs on from row to row.
        for (long b = static_cast<long>(call.sourceWidth) * bytesPerPixel; b < rowBytes; ++b) {
            row[b] = static_cast<std::uint8_t>(nextNoise(state));
        }
    }
    return true;
}

void injectFault(const Fault& fault) {
    switch (fault.kind) {
        case FaultKind::hostCall:
            host::failCall(fault.name, fault.occurrence);
            break;
        case FaultKind::graphicsCall:
            host::failGraphicsCall(fault.name, fault.occurrence);
            break;
        case FaultKind::withheldEntryPoint:
            host::withholdEntryPoint(fault.name);
            break;
        // Allocation faults are not armed here; the AllocationRecorder behind the gate applies
        // them.
        case FaultKind::none:
        case FaultKind::allocation:
            break;
    }
}

// The result's bytes against the reference, pixel by pixel; empty when they agree.
std::string compareResult(const MethodCase& call, HostObject result, const std::vector<std::uint8_t>& expected) {
    int width = 0, height = 0, depth = 0;
    // The order matters: the handle is confirmed as a live picture before its world is read, and
    // the world before it is described.
    if (!host::isPicture(result) || result->world == nullptr ||
        !zrvGWorldDescribe(result->world, &width, &height, &depth)) {
        return "the result is not a live picture held as a graphics world";
    }
    // The size has to match before the bytes are compared, because the loops below index both
    // buffers by the requested size.
    if (width != call.width || height != call.height || depth != 32) {
        return "the result is " + std::to_string(width) + "x" + std::to_string(height) + " at " +
               std::to_string(depth) + " bits, not " + std::to_string(call.width) + "x" + std::to_string(call.height) +
               " at 32";
    }
    long rowBytes = 0;
    const auto* base = reinterpret_cast<const std::uint8_t*>(zrvGWorldInspectPixels(result->world, &rowBytes));
    for (std::int32_t y = 0; y < call.height; ++y) {
        const std::uint8_t* row = base + static_cast<std::size_t>(y) * rowBytes;
        const std::uint8_t* want = &expected[static_cast<std::size_t>(y) * call.width * 4];
        // Only the pixels are compared, so padding at the end of a result row may hold anything.
        // The reference has no padding.
        if (std::memcmp(row, want, 4 * static_cast<std::size_t>(call.width)) != 0) {
            // The search needs no bound, because the row is known to differ in at least one pixel.
            std::int32_t x = 0;
            while (std::memcmp(row + 4 * x, want + 4 * x, 4) == 0) ++x;
            char text[160];
            std::snprintf(text, sizeof text,
                          "pixel (%d, %d) is %02x %02x %02x %02x, the scalar engine gives %02x %02x %02x %02x", x, y,
                          row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3], want[4 * x], want[4 * x + 1],
                          want[4 * x + 2], want[4 * x + 3]);
            return text;
        }
    }
    return "";
}

}  // namespace

MethodVerdict runMethodCase(const MethodCase& call, EntryTable table) {
    MethodVerdict verdict;
    const ScalingMethodFunction method = registeredScalingMethod();
    if (method == nullptr) {
        verdict.failure = "the plug-in registered no method";
        return verdict;
    }
    host::resetHost();
    // Makes the worlds refuse what expectedOutcome predicts they refuse, since both use the same
    // limit.
    zrvGWorldSetPixelLimit(harnessPixelLimit);
    const bool withholds = call.fault.kind == FaultKind::withheldEntryPoint;
    // An entry point resolved in an earlier run would hide that it is now withheld, so such a case
    // starts with an empty table even when the table is otherwise kept.
    if (table == EntryTable::fresh || withholds) resetHostEntryTable();

    HostObject source = nullptr;
    if (!call.nullSelf && !makeSource(call, source)) {
        verdict.failure = "the harness could not make the source picture";
        return verdict;
    }
    std::vector<std::uint8_t> asHeld;
    std::vector<std::uint8_t> before;
    if (source != nullptr) {
        // The pixels are read back from the picture instead of taken from the case, because 16-bit
        // and 8-bit worlds cannot hold every colour exactly. The reference must start from what
        // the method can see.
        asHeld.resize(static_cast<std::size_t>(call.sourceWidth) * call.sourceHeight * 3);
        host::readPictureRGB(source, asHeld.data(), static_cast<std::size_t>(call.sourceWidth) * 3);
        before = snapshot(source);
    }

    // Clearing the log and arming the fault come after the source is built, so the setup is
    // neither counted nor struck.
    host::clearCallLog();
    injectFault(call.fault);
    AllocationRecorder recorder;
    recorder.fault = &call.fault;
    setAllocationGate(&AllocationRecorder::decide, &recorder);
    HostObject result = method(source, call.mode, call.width, call.height);
    setAllocationGate(nullptr, nullptr);
    // Graphics faults are disarmed before the harness inspects any world itself.
    zrvGWorldClearFaults();
    const std::size_t callsMade = host::callLog().size();
    verdict.gotPicture = result != nullptr;

    // Depends on the case alone and on nothing the run produced, so a misbehaving method cannot
    // sway its own verdict.
    const Expectation expected = expectedOutcome(call);
    std::optional<std::vector<std::uint8_t>> reference;
    if (expected.picture) {
        const std::vector<std::uint8_t> black(asHeld.size(), 0);
        reference = referencePixels(call, expected.drawn ? asHeld : black, call.fault);
        // An armed scratch fault proves nothing by itself: when the method never made that
        // request, the picture is still due. Hence the test of struck.
        if (call.fault.kind == FaultKind::allocation && call.fault.allocation == AllocationKind::scratch &&
            recorder.struck) {
            reference.reset();  // the vector path's one extra block: without it there is no result
        }
    }

    // The first finding is kept; the later checks write only while this is empty.
    std::string& failure = verdict.failure;
    if (expected.touchesNothing && (callsMade != 0 || !recorder.requests.empty())) {
        failure = "the argument checks should refuse the call before any host call or allocation, but " +
                  std::to_string(callsMade) + " calls and " + std::to_string(recorder.requests.size()) +
                  " allocations were made";
    } else if (result != nullptr && !reference) {
        failure = "a picture where nil was due";
    } else if (result == nullptr && reference) {
        failure = "nil where a picture was due";
    } else if (result != nullptr && result == source) {
        failure = "the result is the source picture itself";
    } else if (result != nullptr) {
        failure = compareResult(call, result, *reference);
    }

    // Both pictures must be released before unbalanced() is read, or the harness's own references
    // would show up as left behind.
    if (result != nullptr) host::releaseObject(result);
    if (source != nullptr) {
        if (failure.empty() && snapshot(source) != before) failure = "the source picture's bytes changed";
        host::releaseObject(source);
    }
    const std::string held = host::unbalanced();
    if (failure.empty() && !held.empty()) failure = "left behind: " + held;
    // Keeps the table filled during the withheld run from reaching the next case. With a fresh
    // table the next run empties it anyway.
    if (withholds && table == EntryTable::kept) resetHostEntryTable();
    return verdict;
}

// Ignores the case's own fault and runs it once without any. Calls that happen only after some
// other failure are therefore not listed, and a nil picture gives an empty list.
std::vector<Fault> injectionPoints(const MethodCase& call) {
    std::vector<Fault> points;
    const ScalingMethodFunction method = registeredScalingMethod();
    if (method == nullptr || call.nullSelf) return points;
    host::resetHost();
    zrvGWorldSetPixelLimit(harnessPixelLimit);
    resetHostEntryTable();
    HostObject source = nullptr;
    if (!makeSource(call, source)) return points;

    host::clearCallLog();
    const Fault none;
    AllocationRecorder recorder;
    recorder.fault = &none;
    setAllocationGate(&AllocationRecorder::decide, &recorder);
    HostObject result = method(source, call.mode, call.width, call.height);
    setAllocationGate(nullptr, nullptr);

    std::map<std::string, int> seen;
    // Occurrences are numbered per name: a log of LockPixels, UnlockPixels, LockPixels gives
    // LockPixels 0, UnlockPixels 0 and LockPixels 1. The log is read before the releases below can
    // add to it.
    for (const std::string& name : host::callLog()) {
        const FaultKind kind = isGraphicsCall(name) ? FaultKind::graphicsCall : FaultKind::hostCall;
        points.push_back(Fault{kind, name, AllocationKind::intermediateBuffer, seen[name]++});
    }
    points.insert(points.end(), recorder.requests.begin(), recorder.requests.end());
    if (result != nullptr) host::releaseObject(result);
    host::releaseObject(source);
    return points;
}

// The occurrence is left out for a withheld entry point, which is missing at every use.
std::string describe(const Fault& fault) {
    const std::string which = " #" + std::to_string(fault.occurrence);
    switch (fault.kind) {
        case FaultKind::none:
            return "no fault";
        case FaultKind::hostCall:
            return "host call " + fault.name + which + " fails";
        case FaultKind::graphicsCall:
            return "graphics call " + fault.name + which + " fails";
        case FaultKind::allocation:
            return std::string("allocation of ") + allocationName(fault.allocation) + which + " fails";
        case FaultKind::withheldEntryPoint:
            return "the host lacks " + fault.name;
    }
    return "?";
}

// An example is "8-bit world 3x2, mode 1, to 6x4, no fault". A nil picture is shown without a
// source size.
std::string describe(const MethodCase& call) {
    std::string text = call.nullSelf ? std::string("nil picture")
                                     : std::string(kindName(call.kind)) + " " + std::to_string(call.sourceWidth) + "x" +
                                           std::to_string(call.sourceHeight);
    text += ", mode " + std::to_string(call.mode) + ", to " + std::to_string(call.width) + "x" +
            std::to_string(call.height) + ", " + describe(call.fault);
    return text;
}

}  // namespace zrv::reliability
