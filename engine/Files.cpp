#include "engine/Files.h"

#include "engine/Console.h"
#include "platform/Handle.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cwctype>

namespace quorlin_host {
namespace {

bool SameText(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The system opens these names as devices in any folder and with any extension: "nul.txt" is the
// null device, "aux.txt" waits on a port.
bool DeviceName(const std::wstring& path)
{
    std::wstring name = FileName(path);
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && (name.back() == L' '))
        name.pop_back();
    for (const wchar_t* device : {L"nul", L"con", L"aux", L"prn", L"conin$", L"conout$"})
        if (SameText(name, device))
            return true;
    const bool numbered = name.size() == 4 && name[3] >= L'1' && name[3] <= L'9';
    return numbered && (SameText(name.substr(0, 3), L"com") || SameText(name.substr(0, 3), L"lpt"));
}

void RequireFileName(const std::wstring& path, const wchar_t* use)
{
    if (DeviceName(path))
        throw HostError(kExitBadInput, L"cannot " + std::wstring(use) + L" " + path +
                                           L": its name is a device's, not a file's; choose another name");
    const wchar_t last = path.empty() ? L'\0' : path.back();
    if (path.empty() || last == L'\\' || last == L'/' || IsFolder(path))
        throw HostError(kExitBadInput, L"cannot " + std::wstring(use) + L" " + path + L": it is a folder, not a file");
}

std::string ReadBytes(const std::wstring& path)
{
    RequireFileName(path, L"read");
    CHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string bytes;
    if (!file.IsValid() || !ReadToEnd(file, &bytes))
        throw HostError(kExitBadInput, L"cannot read " + path + L": " + ErrorText(GetLastError()));
    return bytes;
}

// Unique among the host's runs, so that two of them writing beside each other don't collide.
std::wstring TempName(const std::wstring& path)
{
    return path + L"." + std::to_wstring(GetCurrentProcessId()) + L".tmp";
}

}  // namespace

bool ReadToEnd(HANDLE file, std::string* bytes)
{
    char buffer[4096];
    for (DWORD read = 0;; bytes->append(buffer, read)) {
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr))
            return false;
        if (read == 0)
            return true;
    }
}

std::wstring ReadOutput(const std::wstring& path)
{
    CHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                             nullptr));
    std::string bytes;
    if (file.IsValid())
        ReadToEnd(file, &bytes);
    std::wstring text;
    FromUtf8(bytes, &text);
    return text;
}

std::wstring ReadText(const std::wstring& path)
{
    std::string bytes = ReadBytes(path);
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.erase(0, 3);
    std::wstring text;
    if (!FromUtf8(bytes, &text))
        throw HostError(kExitBadInput, L"cannot read " + path + L": not UTF-8 text");
    return text;
}

std::wstring FullPath(const std::wstring& path)
{
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::wstring(full, length) : path;
}

FileBeside::FileBeside(const std::wstring& path) : path_(FullPath(path)), temp_(TempName(path_)) {}

FileBeside::~FileBeside()
{
    if (!committed_)
        DeleteFileW(temp_.c_str());
}

void FileBeside::Commit()
{
    if (!MoveFileExW(temp_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw HostError(kExitSystem, L"cannot write " + path_ + L": " + ErrorText(GetLastError()));
    committed_ = true;
}

void RequireWritable(const std::wstring& path)
{
    RequireFileName(path, L"write");
    FileBeside probe(path);
    CHandle file(CreateFileW(probe.TempPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                             nullptr));
    if (!file.IsValid())
        throw HostError(kExitBadInput, L"cannot write " + FullPath(path) + L": " + ErrorText(GetLastError()));
}

// Makes the folder and each folder above it that is missing; false with the system's error when
// one can't be made.
static bool MakeFolders(const std::wstring& path)
{
    if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS)
        return true;
    const size_t up = path.find_last_of(L"\\/");
    if (GetLastError() != ERROR_PATH_NOT_FOUND || up == std::wstring::npos || up == 0)
        return false;
    if (!MakeFolders(path.substr(0, up)))
        return false;
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

void RequireFolder(const std::wstring& given)
{
    if (DeviceName(given))
        throw HostError(kExitBadInput, L"cannot write into " + given + L": its name is a device's, not a folder's");
    std::wstring path = given;
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/'))
        path.pop_back();
    if (!MakeFolders(path))
        throw HostError(kExitBadInput, L"cannot make the folder " + FullPath(path) + L": " + ErrorText(GetLastError()));
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        throw HostError(kExitBadInput, L"cannot write into " + FullPath(path) + L": it is no folder");
    RequireWritable(path + L"\\picture.png");
}

void RequireWritableInFolder(const std::wstring& path)
{
    RequireFileName(path, L"write");
    const std::wstring full = FullPath(path);
    const size_t up = full.find_last_of(L"\\/");
    if (up != std::wstring::npos && up > 0 && !MakeFolders(full.substr(0, up)))
        throw HostError(kExitBadInput, L"cannot make the folder " + full.substr(0, up) + L": " +
                                           ErrorText(GetLastError()));
    RequireWritable(path);
}

void RequireApart(const std::wstring& output, const std::wstring& input)
{
    if (!input.empty() && SameText(FullPath(output), FullPath(input)))
        throw HostError(kExitBadInput, L"cannot write " + output + L": it is also an input, " + input +
                                           L", which it would overwrite");
}

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
    return text;
}

bool SameFile(const std::wstring& a, const std::wstring& b)
{
    BY_HANDLE_FILE_INFORMATION info[2] = {};
    const std::wstring* paths[] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        CHandle file(CreateFileW(paths[k]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
        if (!file.IsValid() || !GetFileInformationByHandle(file, &info[k]))
            return false;
    }
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

std::wstring FileName(const std::wstring& path)
{
    const size_t folder = path.find_last_of(L"\\/:");
    return folder == std::wstring::npos ? path : path.substr(folder + 1);
}

std::wstring BaseName(const std::wstring& path)
{
    const std::wstring name = FileName(path);
    const size_t dot = name.find_last_of(L'.');
    return dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
}

void WriteText(const std::wstring& path, const std::wstring& text)
{
    FileBeside out(path);
    const std::string bytes = ToUtf8(text);
    {
        CHandle file(CreateFileW(out.TempPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file.IsValid() || !WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
            written != bytes.size() || !FlushFileBuffers(file))
            throw HostError(kExitSystem, L"cannot write " + FullPath(path) + L": " + ErrorText(GetLastError()));
    }
    out.Commit();
}

}  // namespace quorlin_host
