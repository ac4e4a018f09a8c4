#pragma once
// How one call runs: the form of its first pass and, target row by target row, the form of each
// step of its second pass. Decided once per call by planCall, from the lists and what the lane set
// offers, and nowhere else: the passes only carry the plan out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "contributors.h"

namespace zrv {

enum class FirstPassForm : uint8_t {
    columnGroups,                  // a group of source rows side by side, each list summed over a ring
                                   // of converted source columns, every sum divided
    columnGroupsSkippingUnitSums,  // the same, leaving out the division by a weight sum of 1.0
    shiftedRun,                    // same width: consecutive values of a row share one list moved along
    shiftedRunOfUnitSum,           // the same where that list's weight sum is 1.0
    pickedLevels,                  // every column list picks one source column: the cells are its levels
    pickedPixels,                  // the row lists pick too: the target is the picked source pixels
    wideColumnGroups,              // column groups of a wider lane set, for long lists that divide
};
constexpr int firstPassFormCount = 7;
// Wider groups pay only where a list's contributors outweigh converting a group's source columns.
constexpr int32_t minWideGroupContributors = 64;

// The form of the second-pass step that starts at a target row; `covered` marks the rows a step
// that starts above writes too.
enum class RowForm : uint8_t {
    covered,
    scalarRow,     // values that could pass 2^31, beyond the lanes' level packing: the scalar steps
    strips,        // one row in strips of a few pixels
    narrowStrips,  // the same on a narrower lane set, for the shortest lists
    stripPair,     // two rows whose lists overlap, each shared intermediate value loaded once
    stripQuad,     // four rows whose lists share a run of rows
    wholeRow,      // long lists: a whole row of sums, one sweep per contributor
    wholeRowPair,  // two such rows whose lists overlap
};
constexpr int rowFormCount = 8;
// Lists this short load two values for every three operations: wider vectors, whose unaligned
// loads cross cache lines, give them nothing.
constexpr int32_t maxNarrowStripList = 2;

// How the second pass walks the row lists, chosen from their capacity 2 * trunc(w) + 2, whether
// they minify and the filter's support S (known before the lists are built, since it sizes the
// scratch): strips below 16, unless minifying with S of 2 or more, where consecutive lists share
// three quarters or more of their rows and pairs pay; whole rows from 24 on.
enum class RowFamily : uint8_t { strips, pairedStrips, wholeRows };
constexpr int32_t maxStripListLength = 23;
constexpr int stripQuadRows = 4;  // the rows a quad step writes
// Quads pay for long lists only (Lanczos8 magnified or at the same size); shorter lists that share
// most of their rows pair.
constexpr int32_t minQuadListLength = 14;
RowFamily rowFamilyFor(const AxisGeometry& rows, double support);

// What the plan needs to know of a lane set: its tuning, never inferred from its lane count.
struct LaneProfile {
    int32_t rowsPerGroup;             // source rows the first pass sums side by side
    int32_t shiftedBlockPixels;       // pixels of one block of a shifted run; 0: no shifted runs
    bool twoStripsInRegisters;        // registers hold two strips' sums: paired strips pay
    bool quadStrips;                  // four rows at once
    bool secondCopyForSplitLoads;     // long shifted runs keep their stretch twice (see the shifted runs)
    std::size_t ringSlotDoubles;      // doubles of one ring slot; 0: no ring
    std::size_t wideRingSlotDoubles;  // of the wide column groups' ring slot; 0: none
    bool narrowerStrips;              // strips on a narrower lane set are at hand
};

// The strategies a plan may take: all of them but in benchmarks, which take one away at a time to
// see what it gives.
struct PlanChoices {
    bool shiftedRuns = true, secondCopies = true, unitSums = true, pickedPixels = true, wideGroups = true;
    bool stripPairs = true, stripQuads = true, wholeRowPairs = true, streamedTargets = true;
};

// Columns first to end - 1, whose lists are the list of `first` moved along by one source column
// per column: the same weights in the same order and the same weight sum.
struct ShiftedRun {
    int32_t first = 0, end = 0;
};
// The most contributors a shifted run's lists hold (same-width lists have 2 * trunc(S) + 2 or
// fewer, at most 18), and the length from which a run takes two blocks at once.
constexpr int32_t maxShiftedContributors = 32;
constexpr int32_t longShiftedList = 12;

struct PlanInputs {
    const LaneProfile* lanes;
    int32_t sourceWidth;
    const ContributorList* columnLists;  // targetWidth of them
    int32_t targetWidth;
    const ContributorList* rowLists;  // targetHeight of them
    int32_t targetHeight;
    RowFamily rowFamily;
    std::size_t ringColumns;
    bool targetOverSource;  // the whole first pass then runs before the second
    PlanChoices choices;
};

struct CallPlan {
    FirstPassForm firstPass = FirstPassForm::columnGroups;
    ShiftedRun run;                 // shifted runs: the columns,
    int32_t chunk = 0;              // the columns converted into the ring at a time,
    std::ptrdiff_t copyOffset = 0;  // and where the second copy lies (0: none)
    bool streamsTarget = false;     // strips write the target past the cache
    RowForm* rowForms = nullptr;    // one per target row, in the caller's storage
};
// Targets of this many bytes or more, far beyond the caches, are written past them: writing a line
// to memory then costs no read of it first.
constexpr uint64_t minStreamedTargetBytes = uint64_t{32} << 20;

// Fills `plan` (whose rowForms has room for targetHeight forms). Pure: the same inputs give the
// same plan.
void planCall(const PlanInputs& in, CallPlan& plan);

const char* firstPassFormName(FirstPassForm form);
const char* rowFormName(RowForm form);
// One line: the first pass's form and how many steps take each row form.
std::string describePlan(const CallPlan& plan, int32_t targetHeight);

// Whether every value a row list gives once divided by its weight sum lies below 2^31, where the
// lanes' level conversion needs no clamp against 255. The intermediate values lie in 0 to 255 or
// are NaN, so a sum is at most 255 times the list's sum of |weight|, give or take rounding far
// inside the factor of two kept here; an empty list's sums are 0 and give NaN.
bool levelsFitInt32(const ContributorList& list);

// Whether lists[0 .. 3] meet as a quad: none empty or longer than maxStripListLength, and a run of
// rows that all four hold, index for index (lists leave out the rows where the kernel is 0, so
// neighbours can hold different rows there). `firstShared` receives where the run starts in each.
bool formsStripQuad(const ContributorList* lists, int32_t firstShared[stripQuadRows]);

}  // namespace zrv
