// A long replay on an application in another process: 10,000 steps through the host's agent in
// the sample application, which must leave the application as it found it. What it holds is read
// from outside it, before and after: handles, GDI objects, windows and committed private memory.
// The same script's speed on the host's own grid is shown beside it.
//
// Under Wine 8, GetProcessHandleCount, GetGuiResources and PROCESS_MEMORY_COUNTERS_EX.PrivateUsage
// answer 0 for another process (measured): the same quantities are read where Wine keeps them, the
// system's handle table, the process's GDI handle table (its PEB names it) and its committed private
// regions. Each must be read for the test to pass.
#include "engine/Process.h"
#include "support/RunProgram.h"
#include "support/SampleApplication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <psapi.h>
#include <winternl.h>

#include <cstdio>
#include <string>
#include <vector>

using ::testing::HasSubstr;
using quorlin_test::Application;
using quorlin_test::Finished;
using quorlin_test::Pid;

namespace {

const int kSteps = 10000;
const int kClickEvery = 50;  // pairs of steps between two clicks
const wchar_t kHost[] = L"quorlin-host-long.exe";
const DWORD kRunTimeoutMs = 120000;

// An entry of the GDI handle table as Wine lays it out for either bitness; type 0 is a free entry.
struct GdiEntry {
    UINT64 object;
    ULONG owner;
    USHORT unique;
    UCHAR type;
    UCHAR flags;
    UINT64 user;
};
const size_t kGdiEntries = 0x10000;

// False when the table can't be read; a process with a window holds GDI objects, so none is a
// table read wrong.
bool GdiObjectsOf(HANDLE process, DWORD* count)
{
    PROCESS_BASIC_INFORMATION basic = {};
    ULONG got = 0;
    if (NtQueryInformationProcess(process, ProcessBasicInformation, &basic, sizeof(basic), &got) != 0)
        return false;
    const SIZE_T tableField = sizeof(void*) == 8 ? 0xF8 : 0x94;  // the PEB's GdiSharedHandleTable
    void* table = nullptr;
    if (!ReadProcessMemory(process, reinterpret_cast<BYTE*>(basic.PebBaseAddress) + tableField, &table, sizeof(table),
                           nullptr) ||
        !table)
        return false;
    std::vector<GdiEntry> entries(kGdiEntries);
    SIZE_T read = 0;
    if (!ReadProcessMemory(process, table, entries.data(), entries.size() * sizeof(GdiEntry), &read) && !read)
        return false;
    *count = 0;
    for (size_t k = 0; k < read / sizeof(GdiEntry); ++k)
        *count += entries[k].type != 0;
    return *count > 0;
}

SIZE_T PrivateBytesOf(HANDLE process)
{
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION region;
    for (BYTE* at = nullptr; VirtualQueryEx(process, at, &region, sizeof(region)) == sizeof(region);
         at = static_cast<BYTE*>(region.BaseAddress) + region.RegionSize)
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE)
            total += region.RegionSize;
    return total;
}

struct Usage {
    DWORD handles;
    DWORD gdiObjects;
    DWORD windows;
    SIZE_T privateBytes;
};

// A count that can't be read fails the test: a zero would pass every bound with nothing measured.
Usage UsageOf(const Application& app)
{
    Usage usage{0, 0, static_cast<DWORD>(quorlin_host::WindowsOf(app.Id(), true).size()), PrivateBytesOf(app.Process())};
    EXPECT_TRUE(quorlin_test::HandleCount(app.Id(), &usage.handles)) << "the application's handles can't be read";
    EXPECT_TRUE(GdiObjectsOf(app.Process(), &usage.gdiObjects)) << "the application's GDI objects can't be read";
    EXPECT_LT(0u, usage.windows) << "the application's windows can't be found";
    EXPECT_LT(0u, usage.privateBytes) << "the application's memory can't be read";
    return usage;
}

void Print(const char* when, const Usage& usage)
{
    std::printf("%s: %lu handles, %lu GDI objects, %lu windows, %lu KiB private\n", when, usage.handles,
                usage.gdiObjects, usage.windows, static_cast<unsigned long>(usage.privateBytes / 1024));
}

// Every cell of the grid read in turn, texts put in a few cells and read back, and now and then a
// click on one of two cells far apart, so that no two clicks make a double click. The texts go to
// few cells so that the grid's own data does not grow with the run.
std::string LongScript()
{
    std::string text;
    int lines = 0;
    auto add = [&](const std::string& line) {
        if (lines < kSteps) {
            text += line + "\n";
            ++lines;
        }
    };
    for (int k = 0; lines < kSteps; ++k) {
        const std::string written = std::to_string(1 + k % 10) + " " + std::to_string(1 + (k / 10) % 4);
        const std::string value = "\"v" + std::to_string(k % 1000) + "\"";
        if (k % kClickEvery == kClickEvery / 2) {
            add((k / kClickEvery) % 2 ? "SelectCell 2 2" : "SelectCell 9 5");
        } else {
            add("SetCellData " + written + " " + value);
            add("GetCellData " + written + " " + value);
        }
        add("GetCellData " + std::to_string(1 + k % 250) + " " + std::to_string(1 + (k / 250) % 20));
    }
    return text;
}

std::string Tail(const std::string& output)
{
    return output.size() > 2000 ? output.substr(output.size() - 2000) : output;
}

class HostTargetLong : public quorlin_test::HostOnApplication {
protected:
    // Steps per second of the whole run, the host's start and end included.
    static double Replay(const std::wstring& args)
    {
        const DWORD since = GetTickCount();
        const Finished run = Host(L"replay " + args, kRunTimeoutMs, kHost);
        const double rate = kSteps * 1000.0 / static_cast<double>(GetTickCount() - since);
        EXPECT_EQ(0u, run.exitCode) << Tail(run.output);
        EXPECT_THAT(run.output, HasSubstr(std::to_string(kSteps) + " passed, 0 failed")) << Tail(run.output);
        return rate;
    }
};

// Bounds, from measurements: each run through the agent leaves 4 more handles in the application
// (2 in the 64-bit build), one run or three, whatever its length (two events and two handles of
// the GUI thread, which the toolchain's thread library in the agent and in Quorlin.dll makes for
// that thread and leaves when its DLL unloads: in the placement, not in the steps), and the GDI
// objects and windows as they were; its committed private memory rises 2.7 MB over the first
// 10,000-step requests to the heap's high-water mark for a script of that size, then stays within
// 0.2 MB (about 1%) over later ones. Where the first request leaves the heap's last block decides
// whether that mark is reached in the first request or the second (measured: 16,236 KiB after the
// first, 16,876 after the second, third and fourth; in another build 16,748 after each): so the
// warm-up is two long runs, and a leak of one handle, GDI object or window a step is far outside
// the bounds, and one of 100 bytes a step (1 MB) twice the memory's. The application is a copy
// without the heap's free checking, which would hold freed blocks back (tests/CMakeLists.txt).
const DWORD kHandlesPerRun = 8;
const double kPrivateGrowth = 1.03;

TEST_F(HostTargetLong, TenThousandStepsLeaveTheApplicationAsTheyFoundIt)
{
    const std::wstring script = Script(L"long.txt", LongScript());
    Application app(L"", L"quorlin-sample-long.exe");
    for (int warmUp = 0; warmUp < 2; ++warmUp) {
        Replay(script + L" --attach " + Pid(app));
        ASSERT_TRUE(app.AwaitAgentGone());
    }
    const Usage before = UsageOf(app);

    const double onApplication = Replay(script + L" --attach " + Pid(app));
    ASSERT_TRUE(app.AwaitAgentGone());
    const Usage after = UsageOf(app);
    const double onOwnGrid = Replay(script);

    Print("before", before);
    Print("after", after);
    std::printf("%d steps: %.0f steps/s on the application, %.0f steps/s on the host's own grid\n", kSteps,
                onApplication, onOwnGrid);
    EXPECT_LE(after.handles, before.handles + kHandlesPerRun);
    EXPECT_LE(after.gdiObjects, before.gdiObjects + before.gdiObjects / 50);
    EXPECT_LE(after.windows, before.windows);
    EXPECT_LE(static_cast<double>(after.privateBytes), before.privateBytes * kPrivateGrowth);
    app.ExpectUnchanged();
}

}  // namespace
