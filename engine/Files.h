#pragma once
// Files the host reads and writes (ReadText, WriteText, FullPath, RequireWritable). What it
// writes appears whole or not at all: it goes to a temporary file beside the target (FileBeside),
// which then replaces the target in one step.
#include <windows.h>

#include <functional>
#include <string>

namespace quorlin_host {

// The file's text (UTF-8, a leading byte-order mark dropped); throws HostError(kExitBadInput) naming
// the file when it is a device or a folder, can't be read or isn't UTF-8.
std::wstring ReadText(const std::wstring& path);

// Appends every byte from the file's position to its end; false when a read fails.
bool ReadToEnd(HANDLE file, std::string* bytes);
// The text another program of this run wrote (UTF-8, read as far as it can be), while it may still
// write; empty when there is no such file.
std::wstring ReadOutput(const std::wstring& path);

// The full path of a file name as given.
std::wstring FullPath(const std::wstring& path);

// A temporary file beside path; the destructor removes it unless Commit moved it onto path.
class FileBeside {
public:
    explicit FileBeside(const std::wstring& path);
    ~FileBeside();
    FileBeside(const FileBeside&) = delete;
    FileBeside& operator=(const FileBeside&) = delete;

    const std::wstring& TempPath() const { return temp_; }
    // Throws HostError(kExitSystem) naming the target when the temporary file can't take its place.
    void Commit();

private:
    std::wstring path_;
    std::wstring temp_;
    bool committed_ = false;
};

// Throws HostError(kExitBadInput) when path names a device or a folder, or nothing can be written
// beside it, before any work is spent.
void RequireWritable(const std::wstring& path);
// As RequireWritable, once the folder that holds the file, and any missing folder above it, is made.
void RequireWritableInFolder(const std::wstring& path);
// Makes the folder when it is not there; throws HostError(kExitBadInput) when it is no folder or
// nothing can be written in it.
void RequireFolder(const std::wstring& path);
// Throws HostError(kExitBadInput) when output is the same file as input (an empty input is none).
void RequireApart(const std::wstring& output, const std::wstring& input);
// True when path names a folder that is there.
bool IsFolder(const std::wstring& path);
// The text in lower case, for names that Windows compares without case.
std::wstring Lower(std::wstring text);
// True when both paths name one file, as the system knows it, whatever the names say.
bool SameFile(const std::wstring& a, const std::wstring& b);
// The file's name without its folder: "steps.txt" for "tests\\steps.txt".
std::wstring FileName(const std::wstring& path);
// The file's name without its folder and its extension: "steps" for "tests\\steps.txt".
std::wstring BaseName(const std::wstring& path);
// Writes text (as UTF-8) to path, whole or not at all.
void WriteText(const std::wstring& path, const std::wstring& text);

}  // namespace quorlin_host
