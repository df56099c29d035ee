#pragma once
// The host's command line: a command, its operands and its options, each option anywhere after the
// command. A word the host can't take is named in the error, so that the user sees which one.
#include <string>
#include <vector>

namespace quorlin_host {

struct Options {
    std::wstring command;                // "replay", "record", "demo", or "help" / "version"
    std::vector<std::wstring> operands;  // the words that are no option, in order
    bool trace = false;
    bool keepGoing = false;
    std::wstring user;      // --user FILE
    std::wstring junit;     // --junit FILE
    std::wstring pictures;  // --pictures DIR
    std::wstring launch;    // --launch "PROGRAM ARGS"
    std::wstring attach;    // --attach PID or --attach "WINDOW TITLE"
    std::wstring grid;      // --grid NAME
    std::wstring stepTimeout;  // --step-timeout SECONDS
    std::wstring jobs;         // --jobs N
    std::wstring shard;        // --shard K/N
    std::wstring report;       // --report DIR
    std::wstring reportPart;   // --report-part N: a suite's script N, whose report the suite's page takes
};

// --jobs N, 1 when not given.
unsigned Jobs(const Options& options);
// --shard K/N as k and n; false when not given.
bool ShardOf(const Options& options, unsigned* k, unsigned* n);

// The script's place in the report's page: 1 unless --report-part gave it.
size_t ReportPlace(const Options& options);

// The step time limit in milliseconds: 30 s unless --step-timeout gave one.
unsigned long StepTimeoutMs(const Options& options);

extern const wchar_t kUsage[];

// Throws HostError(kExitBadInput) naming the argument it could not take.
Options ParseOptions(const std::vector<std::wstring>& args);

}  // namespace quorlin_host
