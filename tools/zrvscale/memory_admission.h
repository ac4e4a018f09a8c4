#pragma once
// The memory of a batch: what its running jobs hold together stays under one cap. Each worker
// holds its own memory from its start and asks for more before its job takes it; a request waits
// until there is room, first come first served, and one that could never fit is refused. Plain
// bookkeeping, no processes: the pool tells it what happens and does what it decides.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace zrvscale {

using WorkerId = long;  // the pool's name for a worker: its process id

struct AdmissionDecisions {
    std::vector<WorkerId> granted;  // in the order granted
    // When every worker waits on the others, none of which will give memory back: one to stop,
    // whose job has written nothing yet and runs again later. At most one at a time.
    std::optional<WorkerId> toStop;
};

class MemoryAdmission {
public:
    MemoryAdmission(std::uint64_t cap, std::uint64_t workerOwnMemory);

    // Whether another worker may start: always when none runs; otherwise when its own memory
    // fits and no job holding a share waits for the rest of its memory.
    bool roomForAnotherWorker() const;
    void workerStarted(WorkerId worker);
    // A request for bytes more on top of what the worker holds. With moreToFollow the job will
    // ask once more while it holds these (a file held before its header tells the rest): such a
    // job's last request is served before any other. False when the request can never fit:
    // refuse it at once. True: it waits; decide says when it is granted.
    bool request(WorkerId worker, std::uint64_t bytes, bool moreToFollow);
    // Grants what fits now, and picks a worker to stop when all are stuck.
    AdmissionDecisions decide();
    // Gives back everything the worker held; decide again afterwards.
    void workerEnded(WorkerId worker);

    bool stoppedToRetry(WorkerId worker) const;
    std::uint64_t reservedTotal() const { return reservedTotal_; }

private:
    struct Holding {
        WorkerId worker;
        std::uint64_t reserved;
        std::uint64_t requested = 0;
        bool waiting = false;            // for `requested`
        bool requestHasMore = false;     // the request said more is to follow
        bool holdsShareForMore = false;  // granted such a request, its last one still to come
        bool stoppedToRetry = false;
    };

    Holding* find(WorkerId worker);
    const Holding* find(WorkerId worker) const;
    void grant(Holding& holding, AdmissionDecisions& decisions);

    std::uint64_t cap_;
    std::uint64_t workerOwnMemory_;
    std::uint64_t reservedTotal_ = 0;
    std::vector<Holding> holdings_;      // in the order the workers started
    std::deque<WorkerId> requestQueue_;  // first come first served
    bool holderWaits_ = false;           // no new worker takes memory a waiting holder needs
};

}  // namespace zrvscale
