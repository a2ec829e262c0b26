#include "app/terminal/Interrupts.h"

#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cerrno>

namespace velmora::interrupts {

namespace {

constexpr int deferredSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t arrivedSignal = 0;
bool deferring = false;
// The mask while waiting: the program's own, with the three let through.
sigset_t waitMask;

void remember(int signal) {
    if (arrivedSignal == 0) arrivedSignal = signal;
}

timespec toTimespec(std::chrono::milliseconds duration) {
    const auto count = duration.count() < 0 ? 0 : duration.count();
    return timespec{time_t(count / 1000), long(count % 1000) * 1000000L};
}

// ppoll with the three let in for its duration. -1 with EINTR when one of them arrived.
int waitWithSignalsLetIn(pollfd* fds, nfds_t count, const timespec* timeout) {
    return ::ppoll(fds, count, timeout, deferring ? &waitMask : nullptr);
}

}  // namespace

void deferFromNowOn() {
    sigset_t deferred;
    sigemptyset(&deferred);
    for (int signal : deferredSignals) sigaddset(&deferred, signal);
    struct sigaction action {};
    action.sa_handler = remember;
    action.sa_mask = deferred;
    action.sa_flags = 0;
    for (int signal : deferredSignals) ::sigaction(signal, &action, nullptr);
    sigset_t previous;
    ::sigprocmask(SIG_BLOCK, &deferred, &previous);
    waitMask = previous;
    for (int signal : deferredSignals) sigdelset(&waitMask, signal);
    deferring = true;
}

int arrived() {
    if (arrivedSignal != 0 || !deferring) return arrivedSignal;
    sigset_t pending;
    if (::sigpending(&pending) != 0) return 0;
    for (int signal : deferredSignals) {
        if (!sigismember(&pending, signal)) continue;
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signal);
        const timespec now{0, 0};
        if (::sigtimedwait(&one, nullptr, &now) == signal) remember(signal);
        break;
    }
    return arrivedSignal;
}

Wait waitForInput(int fd, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (arrived() != 0) return Wait::interrupted;
        pollfd watched{fd, POLLIN, 0};
        timespec left{};
        if (timeoutMs >= 0) {
            left = toTimespec(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        }
        const int ready = waitWithSignalsLetIn(&watched, 1, timeoutMs < 0 ? nullptr : &left);
        if (ready > 0) return arrived() != 0 ? Wait::interrupted : Wait::ready;
        if (ready == 0) return Wait::timedOut;
        // Another signal (a window resize, say): wait on.
        if (errno != EINTR) return Wait::ready;
    }
}

bool pause(std::chrono::milliseconds duration) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + duration;
    for (;;) {
        if (arrived() != 0) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return true;
        const timespec wait = toTimespec(left);
        if (waitWithSignalsLetIn(nullptr, 0, &wait) == 0) return arrived() == 0;
    }
}

const char* signalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "a signal";
    }
}

void forgetArrivedForTesting() { arrivedSignal = 0; }

}  // namespace velmora::interrupts
