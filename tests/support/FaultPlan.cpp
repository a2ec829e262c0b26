#include "support/FaultPlan.h"

#include <cerrno>

namespace velmora::testing {

const char* opName(Op op) {
    switch (op) {
        case Op::openForReading: return "openForReading";
        case Op::openForUpdate: return "openForUpdate";
        case Op::createNew: return "createNew";
        case Op::length: return "length";
        case Op::readAt: return "readAt";
        case Op::writeAt: return "writeAt";
        case Op::copyFrom: return "copyFrom";
        case Op::flush: return "flush";
        case Op::close: return "close";
        case Op::rename: return "rename";
        case Op::removeName: return "removeName";
        case Op::isReachedBy: return "isReachedBy";
        case Op::findFirst: return "findFirst";
        case Op::readRegistryValue: return "readRegistryValue";
        case Op::loadPayload: return "loadPayload";
        case Op::showMessage: return "showMessage";
        case Op::discard: return "discard";
    }
    return "?";
}

const char* faultKindName(FaultKind kind) {
    switch (kind) {
        case FaultKind::ioError: return "ioError";
        case FaultKind::diskFull: return "diskFull";
        case FaultKind::accessDenied: return "accessDenied";
        case FaultKind::sharingViolation: return "sharingViolation";
    }
    return "?";
}

int osErrorOf(FaultKind kind) {
    switch (kind) {
        case FaultKind::ioError: return EIO;
        case FaultKind::diskFull: return ENOSPC;
        case FaultKind::accessDenied: return EACCES;
        case FaultKind::sharingViolation: return EBUSY;
    }
    return EIO;
}

std::optional<FaultKind> FaultPlan::enter(Op op) {
    if (beforeEach) beforeEach(op);
    if (callsBeforeCrash_ && *callsBeforeCrash_ == 0) {
        callsBeforeCrash_.reset();
        crashed_ = true;
    }
    if (crashed_) throw SimulatedCrash{};
    if (callsBeforeCrash_) --*callsBeforeCrash_;
    calls.push_back(op);
    if (!fault_ || (fault_->only && *fault_->only != op)) return std::nullopt;
    ++admitted_;
    if (admitted_ == fault_->nth || (fault_->persistent && admitted_ > fault_->nth)) {
        fired_ = true;
        return fault_->kind;
    }
    return std::nullopt;
}

void FaultPlan::reset() {
    calls.clear();
    fault_.reset();
    admitted_ = 0;
    fired_ = false;
    callsBeforeCrash_.reset();
    crashed_ = false;
}

}  // namespace velmora::testing
