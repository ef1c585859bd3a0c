/*
 * Writes a hive's key tree out as section text and replays one recorded change on a tree.
 * SerializeKey recurses depth first through one shared path buffer. Change::ApplyTo walks the key
 * names, creating keys only for CreateKey or a creating SetValue, and leaves value edits to
 * ApplyValue.
 */
#include "RegistryTree.h"

namespace platform::registry {

void SerializeKey(const Key& key, std::string& path, HKEY root, std::string& out)
{
    out += "\n[";
    out += RootName(root);
    if (!path.empty()) {
        out += '\\';
        out += path;
    }
    out += "]\n";
    for (const auto& v : key.values)
        AppendValueLine(out, v.name, v.type, v.data, RegStyle::Lossless, "\n");
    for (const auto& [name, child] : key.subkeys) {
        // The child's name is appended and then cut off again at mark, so path is back as it was
        // for the next sibling and for the caller.
        const std::size_t mark = path.size();
        if (!path.empty())
            path += '\\';
        path += child->name;
        SerializeKey(*child, path, root, out);
        path.resize(mark);
    }
}

bool ApplyValue(Key& k, std::string_view name, bool set, std::uint32_t type, std::string_view data)
{
    Value* v = k.FindValue(name);
    if (!set) {
        if (!v)
            return false;
        // Erasing by index keeps the remaining values in their first-set order.
        k.values.erase(k.values.begin() + (v - k.values.data()));
        return true;
    }
    if (v) {
        // Setting the same type and data counts as no change.
        if (v->type == type && v->data == data)
            return false;
        v->type = type;
        v->data = std::string(data);
        return true;
    }
    k.values.push_back(Value{std::string(name), type, std::string(data)});
    return true;
}

bool Change::ApplyTo(Key& top) const
{
    Key* k = &top;
    if (kind == RegOp::CreateKey || (kind == RegOp::SetValue && create)) {
        bool created = false;
        for (const auto& n : names) {
            Key* next = k->Find(n);
            if (!next) {
                next = k->FindOrCreate(n);
                created = true;
            }
            k = next;
        }
        // ApplyValue is evaluated first, so the value is always set, and a newly created key alone
        // is enough for a SetValue to report a change.
        return kind == RegOp::CreateKey ? created : ApplyValue(*k, name, true, type, data) || created;
    }
    for (const auto& n : names) {
        k = k->Find(n);
        if (!k) {
            // Only a SetValue that may not create throws; deleting from a missing key just reports
            // no change.
            if (kind == RegOp::SetValue)
                throw Error("The registry key \"" + JoinedPath() + "\" does not exist");
            return false;
        }
    }
    if (kind == RegOp::SetValue || kind == RegOp::DeleteValue)
        return ApplyValue(*k, name, kind == RegOp::SetValue, type, data);
    EraseKeyAt(top, names);
    return true;
}

std::string Change::JoinedPath() const
{
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : "\\") + n;
    return out;
}

}  // namespace platform::registry
