#pragma once
// Up to eight run-time directories: folders a setup describes by a recipe (an installed
// program's registration, a registry value, a file or folder searched on the drives, or
// a fixed folder), looked up once on first use. The stub defines none, so every slot
// resolves to an empty folder.
#include <functional>
#include <string>

// Slot 1 to 8: the resolved folder; resolved on the first call and kept, even when empty.
std::string GetRunTimeDir(int slot);
// A definition is a delimited list read by position (see RunTimeDir.cpp); the folder or "".
std::string ResolveRunTimeDir(const std::string& definition);

namespace runtimedir {
// What resolving reads: registry values (view 0 default, 1 32-bit, 2 64-bit; value name
// "" = the key's default value) and the box that reports a folder not found.
struct Environment {
    std::function<std::string(const std::string& keyPath, const std::string& valueName, int view)> readRegistry;
    std::function<void(const std::string& text)> errorBox;
};
void SetEnvironment(Environment environment);  // empty members restore the defaults
// Test seam: a slot's definition (resets the slot to unresolved).
void SetDefinition(int slot, const std::string& definition);
}  // namespace runtimedir
