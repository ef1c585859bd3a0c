#pragma once
// The key tree of a hive as the registry store keeps it in memory, and one change of it
// kept as data (RegistryStore.h has the rules for names and values).
#include "RegistryStore.h"
#include "Text.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

// Key names compare without ASCII case.
struct CaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return platform::text::CompareText(a, b) < 0; }
};

// A key: its values in the order they were first set, its subkeys by name.
struct Key {
    std::string name;
    std::vector<Value> values;
    std::map<std::string, std::unique_ptr<Key>, CaseLess> subkeys;

    Value* FindValue(std::string_view valueName)
    {
        for (auto& v : values)
            if (platform::text::SameText(v.name, valueName))
                return &v;
        return nullptr;
    }
    Key* Find(std::string_view subName)
    {
        auto it = subkeys.find(subName);
        return it == subkeys.end() ? nullptr : it->second.get();
    }
    Key* FindOrCreate(std::string_view subName)
    {
        if (Key* k = Find(subName))
            return k;
        auto child = std::make_unique<Key>();
        child->name = std::string(subName);
        Key* raw = child.get();
        subkeys.emplace(child->name, std::move(child));
        return raw;
    }
};

// Appends the key and its subkeys, depth first, as sections of the lossless hive dialect;
// path is the key's path below the hive (kept as it was on return).
void SerializeKey(const Key& key, std::string& path, HKEY root, std::string& out);

// Removes a key below the top key with its subtree.
template <typename Names>
void EraseKeyAt(Key& top, const Names& names)
{
    if (names.empty())
        return;
    Key* parent = &top;
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        parent = parent->Find(names[i]);
        if (!parent)
            return;
    }
    auto it = parent->subkeys.find(names.back());
    if (it != parent->subkeys.end())
        parent->subkeys.erase(it);
}

// Sets or deletes one value; true when something changed.
bool ApplyValue(Key& k, std::string_view name, bool set, std::uint32_t type, std::string_view data);

// One change of a key tree, kept as data: a change made while another program holds the
// lock is applied again to the hive as it is on disk once the lock is free.
struct Change {
    RegOp::Kind kind = RegOp::CreateKey;
    HKEY root = 0;
    std::vector<std::string> names;  // the key path
    std::string name;  // value name
    std::uint32_t type = REG_NONE;
    std::string data;
    bool create = true;  // a value set into a missing key creates it

    Change(RegOp::Kind k, HKEY r, const std::vector<std::string_view>& path) : kind(k), root(r)
    {
        names.assign(path.begin(), path.end());
    }

    // Applies the change; true when the tree changed. Throws Error when a value is set into
    // a missing key that may not be created.
    bool ApplyTo(Key& top) const;

private:
    std::string JoinedPath() const;
};

}  // namespace platform::registry
