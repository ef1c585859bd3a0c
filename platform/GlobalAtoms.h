#pragma once
// The system-wide table of named atoms shared by the programs of one user: a name (at most
// 255 bytes, compared without regard to ASCII case) gets a 16-bit number that another
// process can look up by number or by name. Each atom is one file in
// <runtime>/atoms/ named after the SHA-256 of its lower-cased name and holding
// "<number> <reference count>\n<name>"; every change happens under the folder's lock.
// Atoms live until their count drops to zero or the runtime folder goes (log-out).
#include <cstdint>
#include <string>

namespace platform::atoms {

using Atom = uint16_t;  // 0 = none; string atoms are 0xC000..0xFFFF
constexpr size_t kMaxAtomName = 255;

// Adds the name or raises its count; 0 for an empty or too long name or a full table.
Atom GlobalAddAtom(const std::string& name);
// The atom of that name, 0 when there is none.
Atom GlobalFindAtom(const std::string& name);
// Lowers the count and removes the atom at zero. Returns 0 on success, else the atom.
Atom GlobalDeleteAtom(Atom atom);
// The name as first added, "" when the atom does not exist.
std::string GlobalGetAtomName(Atom atom);

}  // namespace platform::atoms
