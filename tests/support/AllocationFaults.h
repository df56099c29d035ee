#pragma once
// Allocation failure injection and leak accounting for the code linked into this program.
//
// Install() patches the program's own import table: its calls to the OLE Automation functions
// that allocate (strings, variant copies and conversions, safe arrays) and to the C runtime's
// malloc family go through counting wrappers; the program's global operator new is replaced too.
// The server's code is linked in statically, so its calls take the same way.
//
// An allocation point is a call that can run out of memory for real: a string allocation, a
// variant copy or conversion that has a string, array or record to copy or produce, an array
// descriptor, data block or element copy of a string, a growing resize, malloc, operator new.
// Points are counted only while a session is armed and only outside host frames (HostFrames.h):
// what the host double and the simulated grid allocate inside a host call is theirs, not the
// server's. The failAt-th point fails the way the real function does when memory runs out (a null
// string or array, E_OUTOFMEMORY, std::bad_alloc); every other call goes through unchanged.
//
// The ledger notes every string, array descriptor and array data block that the server's code
// receives from these functions during a session (outside host frames), and forgets each one that
// anybody in the program frees again, directly or through a variant or an array that held it. What
// is left once the caller has freed its out values was leaked.
#include <oaidl.h>

#include <string>
#include <vector>

namespace quorlin_test {
namespace alloc {

void Install();
// The functions whose calls now pass through the wrappers, as "OLEAUT32.dll!SysAllocString".
const std::vector<std::string>& Patched();

struct Outstanding {
    long strings = 0;  // strings made in the session and not freed
    long arrays = 0;   // array descriptors
    long data = 0;     // array data blocks
    long madeStrings = 0;
    long madeArrays = 0;
    bool operator==(const Outstanding& other) const
    {
        return strings == other.strings && arrays == other.arrays && data == other.data;
    }
};

// One sweep step or one leak account. Nothing is counted or noted until an Armed scope opens:
// tests open it around the server's call alone, so that their own work never counts.
class Session {
public:
    // failAt 0 counts the points and fails none.
    explicit Session(long failAt = 0);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    class Armed {
    public:
        explicit Armed(Session& session);
        ~Armed();
        Armed(const Armed&) = delete;
        Armed& operator=(const Armed&) = delete;
    };

    long Points() const;             // allocation points seen while armed
    bool Failed() const;             // whether the failAt-th point came
    std::string FailedCall() const;  // which function failed
    // What the server made and nobody freed; frees are seen after the session too, so read it
    // once the caller has let its out values go.
    Outstanding Left() const;
};

// Hands the server what a host call's out parameter carries (the host shield calls it): freeing it
// is the server's business from then on, so the ledger notes it while armed.
void Adopt(const VARIANT* value) noexcept;
void Adopt(const SAFEARRAY* array) noexcept;

// One allocation point of the program's operator new: true when it is to fail.
bool CountsPoint(const char* call) noexcept;

// Calls outside host frames that limit tests count, since the last reset. SafeArrayUnlock: the
// longest run of calls on one array (after a million in a row the wrapper answers E_UNEXPECTED, so that a loop without end
// shows as a count instead of a hang). SafeArrayGetElement: every call.
void ResetCallCounts();
long LongestUnlockRun();
long ElementReads();
const long kUnlockCallsRefused = 1000000;

} // namespace alloc
} // namespace quorlin_test
