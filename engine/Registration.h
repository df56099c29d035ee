#pragma once
// Where the server's class is registered, seen from this host's side: a host of one bitness loads
// only a DLL of its own, registered in its own view of the registry, so a user who registered the
// other one needs to be told which regsvr32 to run.
#include <string>

namespace quorlin_host {

// "32-bit" or "64-bit": this host.
std::wstring HostBitness();

// What keeps this host from the DLL, in the user's words with the regsvr32 to run; empty when the
// registration looks right for this host.
std::wstring RegistrationProblem();

// "Quorlin.dll 1.0.0.0 (PATH)" for the DLL registered for this host, or what is wrong instead.
std::wstring RegisteredDllText();

}  // namespace quorlin_host
