#pragma once
// What the reference host says: lines of UTF-8 on standard output (Say), problems on standard error
// (Complain), and the failures it reports as exceptions that name the problem in words (HostError,
// with one of the exit codes below; Check throws one for a failed HRESULT, which HrText and
// ErrorText put in words).
#include <windows.h>

#include <stdexcept>
#include <string>

namespace quorlin_host {

// A problem with what the program was given or found (a script line, a file, the registration):
// the message names it, and the exit code says which kind it was.
class HostError {
public:
    HostError(int exitCode, std::wstring message) : exitCode(exitCode), message(std::move(message)) {}
    int exitCode;
    std::wstring message;
};

// Exit codes: 0 done, 1 a step failed or the grids differ, 2 bad input, 3 the system refused, 4 a
// script with no step (which would pass while testing nothing); for an application under test, 5 it
// can't be tested (not found, no grid, gone before its grid showed, driven already, the other
// bitness), 7 it ended during the run, 8 it stopped answering; 6 the run was ended from outside (a
// Ctrl-C or the console's closing that the host heard, or whatever tools/wine-run saw end it).
const int kExitStepFailed = 1;
const int kExitBadInput = 2;
const int kExitSystem = 3;
const int kExitNoSteps = 4;
const int kExitTarget = 5;
const int kExitEndedFromOutside = 6;
const int kExitTargetEnded = 7;
const int kExitTargetHung = 8;

void Say(const std::wstring& line);       // standard output
void Complain(const std::wstring& line);  // standard error
// True when standard output is a terminal (a console), not a file or a pipe.
bool OnTerminal();
// On a terminal, a status line that rewrites itself in place: the last text shown stands until the
// next, or until a line is said or complained, which clears it first. Nothing anywhere else.
void ShowStatus(std::wstring text);
// Kept by the capture that lives, if any, but not printed: the trace, heard for a report only.
void Note(const std::wstring& line);
// One line of the server's trace, "trace: LINE": said with print, otherwise only noted.
void SayTrace(bool print, const std::wstring& line);

// Where Say and Complain send their lines instead of the standard streams, while one is set: the
// agent in an application under test hands them to its runner. Null sends them back to the streams.
typedef void (*LineSink)(bool complaint, const std::wstring& line);
void SendLinesTo(LineSink sink);

// While one lives, every line said, complained or noted is kept in it too, in order: what a
// report shows of one step.
class OutputCapture {
public:
    OutputCapture();
    ~OutputCapture();
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;
    std::wstring lines;

private:
    OutputCapture* outer_;
};

// "80070057 (The parameter is incorrect.)", or the bare number when the system has no words for it.
std::wstring HrText(HRESULT hr);
// The system's words for a Win32 error code.
std::wstring ErrorText(DWORD error);

// "1 step", "2 steps": a count and its noun, which takes an s unless the count is one.
std::wstring Counted(size_t count, const std::wstring& noun);

// The error a run called off from outside ends with.
HostError StoppedFromOutside();

// Throws HostError(kExitSystem) naming what failed, when hr is a failure.
void Check(HRESULT hr, const wchar_t* what);

}  // namespace quorlin_host
