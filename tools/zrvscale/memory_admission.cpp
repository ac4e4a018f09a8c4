#include "memory_admission.h"

#include <algorithm>

namespace zrvscale {

MemoryAdmission::MemoryAdmission(std::uint64_t cap, std::uint64_t workerOwnMemory)
    : cap_(cap), workerOwnMemory_(workerOwnMemory) {}

bool MemoryAdmission::roomForAnotherWorker() const {
    return holdings_.empty() || (!holderWaits_ && reservedTotal_ + workerOwnMemory_ <= cap_);
}

void MemoryAdmission::workerStarted(WorkerId worker) {
    holdings_.push_back({worker, workerOwnMemory_});
    reservedTotal_ += workerOwnMemory_;
}

bool MemoryAdmission::request(WorkerId worker, std::uint64_t bytes, bool moreToFollow) {
    Holding* holding = find(worker);
    if (holding == nullptr) return false;
    // What the job already holds counts too: it can never be granted past the cap.
    if (bytes > cap_ - std::min(cap_, holding->reserved)) return false;
    holding->requested = bytes;
    holding->waiting = true;
    holding->requestHasMore = moreToFollow;
    requestQueue_.push_back(worker);
    return true;
}

void MemoryAdmission::grant(Holding& holding, AdmissionDecisions& decisions) {
    reservedTotal_ += holding.requested;
    holding.reserved += holding.requested;
    holding.requested = 0;
    holding.waiting = false;
    holding.holdsShareForMore = holding.requestHasMore;
    decisions.granted.push_back(holding.worker);
}

AdmissionDecisions MemoryAdmission::decide() {
    AdmissionDecisions decisions;
    // A job that holds a share and asks for the rest goes first, oldest first: while one waits, no
    // other job takes memory that it needs, nor does a new worker.
    holderWaits_ = false;
    for (Holding& holding : holdings_) {
        if (!holding.waiting || !holding.holdsShareForMore) continue;
        if (reservedTotal_ + holding.requested > cap_) {
            holderWaits_ = true;
            break;
        }
        grant(holding, decisions);
    }
    while (!holderWaits_ && !requestQueue_.empty()) {
        Holding* holding = find(requestQueue_.front());
        if (holding && holding->waiting && reservedTotal_ + holding->requested > cap_) break;
        requestQueue_.pop_front();
        if (holding && holding->waiting) grant(*holding, decisions);
    }
    // Jobs can wait on each other for ever once every worker waits, since none will give memory
    // back: jobs holding a share (their file) on the others' shares, and any on the workers' own
    // memory under a cap that few workers fill. Then one is stopped, one at a time, each one's
    // memory given back before the next is looked at: the youngest that holds nothing but its own
    // memory, else the youngest holding a share, else (jobs that never hold shares) the youngest.
    const Holding* idle = nullptr;
    const Holding* holder = nullptr;
    for (const Holding& holding : holdings_) {
        if (holding.stoppedToRetry || !holding.waiting) return decisions;
        if (holding.holdsShareForMore) {
            holder = &holding;
        } else if (holding.reserved <= workerOwnMemory_) {
            idle = &holding;
        }
    }
    const Holding* stopped = idle && holder ? idle : holder;
    if (stopped == nullptr && holdings_.size() > 1) stopped = &holdings_.back();
    if (stopped == nullptr) return decisions;
    Holding* chosen = find(stopped->worker);
    chosen->stoppedToRetry = true;
    chosen->waiting = false;
    decisions.toStop = chosen->worker;
    return decisions;
}

void MemoryAdmission::workerEnded(WorkerId worker) {
    const auto ended = std::find_if(holdings_.begin(), holdings_.end(),
                                    [worker](const Holding& holding) { return holding.worker == worker; });
    if (ended == holdings_.end()) return;
    reservedTotal_ -= ended->reserved;
    holdings_.erase(ended);
}

bool MemoryAdmission::stoppedToRetry(WorkerId worker) const {
    const Holding* holding = find(worker);
    return holding != nullptr && holding->stoppedToRetry;
}

MemoryAdmission::Holding* MemoryAdmission::find(WorkerId worker) {
    for (Holding& holding : holdings_) {
        if (holding.worker == worker) return &holding;
    }
    return nullptr;
}

const MemoryAdmission::Holding* MemoryAdmission::find(WorkerId worker) const {
    for (const Holding& holding : holdings_) {
        if (holding.worker == worker) return &holding;
    }
    return nullptr;
}

}  // namespace zrvscale
