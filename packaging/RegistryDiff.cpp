#include "packaging/RegistryDiff.h"

namespace harvest {
namespace {

// A key's subkeys sort together from "path\" on; its siblings can sort between it and them (' ',
// '-' and '.' come before '\': P.1 lies between P and P\X), so the scan starts at "path\".
bool HasNewSubkey(const Snapshot& before, const Snapshot& after, const std::wstring& path)
{
    const std::wstring prefix = path + L"\\";
    for (auto it = after.lower_bound(prefix); it != after.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        if (!before.count(it->first))
            return true;
    return false;
}

}  // namespace

Added Difference(const Snapshot& before, const Snapshot& after)
{
    Added added;
    for (const auto& [path, values] : after) {
        const auto old = before.find(path);
        for (const auto& [name, value] : values) {
            if (old == before.end() || !old->second.count(name) || old->second.at(name) != value)
                added.values[path][name] = value;
        }
        if (old == before.end() && values.empty() && !HasNewSubkey(before, after, path))
            added.emptyKeys.insert(path);
    }
    return added;
}

}  // namespace harvest
