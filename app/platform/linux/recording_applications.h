#pragma once
// Which applications record from a microphone now, as the sound server tells: its recording streams
// that run (not paused) on a source that is not a sink's monitor, each named by its client's
// executable.
#include <set>
#include <string>

#include "platform/linux/pulse_queries.h"

namespace quintava::platform::lnx {

// A client's application: the path of its process's executable (through /proc/PID/exe) when the
// process runs on this machine and that executable bears the name the client gives; else the
// executable name, or the application name, the client gives; empty without either.
std::string application_executable(const ServerClient& client);

// The executables of the applications recording from a microphone now. Takes the connection's lock
// for the questions only: the processes are looked up without it, so the connection's other streams
// never wait for them.
Answer<std::set<std::string>> applications_recording(PulseConnection& connection, Deadline deadline);

}  // namespace quintava::platform::lnx
