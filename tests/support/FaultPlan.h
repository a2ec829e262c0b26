// The fault and crash counter of the in-memory platform: every call a process makes is
// counted here, and a test picks the call that fails (once or from then on, with which
// error) or the call before which the process dies.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace velmora::testing {

enum class Op {
    openForReading,
    openForUpdate,
    createNew,
    length,
    readAt,
    writeAt,
    copyFrom,
    flush,
    close,
    rename,
    removeName,
    isReachedBy,
    findFirst,
    readRegistryValue,
    loadPayload,
    showMessage,
    discard,
};
inline constexpr std::size_t opCount = std::size_t(Op::discard) + 1;
const char* opName(Op op);

enum class FaultKind { ioError, diskFull, accessDenied, sharingViolation };
const char* faultKindName(FaultKind kind);
int osErrorOf(FaultKind kind);

struct Fault {
    std::size_t nth = 1;        // counted among the calls that `only` admits, from 1
    bool persistent = false;    // every later admitted call fails too
    FaultKind kind = FaultKind::ioError;
    std::optional<Op> only;     // none: every operation counts
};

// Thrown by the call a simulated crash stops. Deliberately no std::exception, so that no
// handler in the core can catch it and carry on as a dying process could not.
struct SimulatedCrash {};

class FaultPlan {
public:
    std::vector<Op> calls;  // every call of the process, in order
    // Runs before each call is counted: another process may take its turn here.
    std::function<void(Op)> beforeEach;

    void setFault(Fault fault) { fault_ = fault; admitted_ = 0; fired_ = false; }
    void clearFault() { fault_.reset(); }
    bool faultFired() const { return fired_; }

    // The process dies once `callCount` more calls have been made: the next one throws
    // SimulatedCrash without taking effect, and so does every one after it.
    void crashAfter(std::size_t callCount) { callsBeforeCrash_ = callCount; crashed_ = false; }
    bool crashed() const { return crashed_; }

    // Counts the call and answers whether it fails, and how; throws SimulatedCrash when the
    // process has died.
    std::optional<FaultKind> enter(Op op);
    // A new process: no calls, no fault, no crash to come.
    void reset();

private:
    std::optional<Fault> fault_;
    std::size_t admitted_ = 0;
    bool fired_ = false;
    std::optional<std::size_t> callsBeforeCrash_;
    bool crashed_ = false;
};

}  // namespace velmora::testing
