// SIGINT, SIGTERM and SIGHUP held back while the program works and let in only while it
// waits for the user, so that none ever lands between two steps of an update: a signal that
// arrives during the update is acted on once the update has returned.
#pragma once

#include <chrono>

namespace velmora::interrupts {

// From now on the three signals stay blocked except inside waitForInput and pause, and one
// that arrives is remembered rather than acted on. Call before any other thread exists.
void deferFromNowOn();

// The one of the three that has arrived (a held-back one is taken now; of several, the
// lowest-numbered); 0 while none has.
int arrived();

enum class Wait { ready, timedOut, interrupted };

// Waits until `fd` has input (or its end), `timeoutMs` has passed (negative: no limit), or
// one of the signals arrives; at once `interrupted` when one already has.
Wait waitForInput(int fd, int timeoutMs);

// Sleeps for `duration`; false when one of the signals arrived.
bool pause(std::chrono::milliseconds duration);

// "SIGINT", "SIGTERM", "SIGHUP", else "a signal".
const char* signalName(int signal);

// Forgets the signal that arrived, for tests that provoke one.
void forgetArrivedForTesting();

}  // namespace velmora::interrupts
