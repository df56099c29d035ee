#pragma once
// What a registration added to the registry, from snapshots of it taken before and after: the new
// and changed values, and the new keys that hold nothing at all (no value, no new subkey), which an
// installer has to create on their own.
#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace harvest {

struct Value {
    DWORD type;
    std::vector<BYTE> data;
    bool operator==(const Value& other) const { return type == other.type && data == other.data; }
    bool operator!=(const Value& other) const { return !(*this == other); }
};

using Values = std::map<std::wstring, Value>;     // by value name; "" is the default value
using Snapshot = std::map<std::wstring, Values>;  // by key path under the root, "A\\B"; "" is the root

struct Added {
    std::map<std::wstring, Values> values;  // by key
    std::set<std::wstring> emptyKeys;       // new keys with no values and no new subkeys
};

Added Difference(const Snapshot& before, const Snapshot& after);

}  // namespace harvest
