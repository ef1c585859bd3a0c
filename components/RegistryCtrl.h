#pragma once
// The registry settings component: typed reads with defaults and typed writes addressed by a
// key (relative to a base path unless it begins with '\') and a value name. Every access
// opens the key afresh through a short-lived TReg; nothing stays open between calls.
#include "components/GenFun.h"
#include "platform/RegistryStore.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using HKEY = platform::registry::HKEY;

enum TRegRootKey : std::uint8_t { rpClassesRoot, rpCurrentUser, rpLocalMachine, rpUsers, rpCurrentConfig, rpDynData };

enum TWindowState : std::uint8_t { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };

// Raised by registry writes that fail (a key that may not be created, a read-only registry,
// a failed save).
namespace components {
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
}  // namespace components

namespace RegistryCtrl {

// The hive of a root; 0 for an ordinal outside TRegRootKey.
HKEY RootKeyToHKey(int root);
// "HKEY_CURRENT_USER" and so on for the six hives; empty for any other handle.
std::string RootKeyName(HKEY root);
// Backslashes doubled and double quotes written as \" (so the text imports back as it was).
std::string EscapeRegString(const std::string& S);
// Trimmed, then one trailing backslash dropped.
std::string TrimStripSlash(const std::string& S);
// Trimmed, then exactly one trailing backslash ensured.
std::string TrimAddSlash(const std::string& S);
// The trimmed key begins with a backslash.
bool IsAbsoluteKey(const std::string& Key);

// Writes Key (one trailing, then one leading backslash dropped) of the hive RootKey with its
// values and subkeys as a REGEDIT4 text with CR LF line ends. False when Key is empty or the
// file cannot be created (nothing is written then); a key that cannot be opened for writing
// exports as its header line. A write error raises std::ios_base::failure.
bool ExportRegFile(HKEY RootKey, const std::string& Key, const std::string& FileName);

}  // namespace RegistryCtrl

// A registry key opened for one access, with full access rights: a key in a hive that may only
// be read counts as missing, so reads give their defaults and writes fail.
class TReg {
public:
    TReg(TRegRootKey Root, const std::string& Key, bool CanCreate);
    TReg(HKEY Root, const std::string& Key, bool CanCreate);
    bool IsOpen() const { return m_open; }
    bool ValueExists(const std::string& Name) const;
    bool KeyExists(const std::string& SubKey) const;
    std::optional<platform::registry::Value> GetValue(const std::string& Name) const;
    std::vector<std::string> ValueNames() const;
    std::vector<std::string> SubKeyNames() const;
    // Raises components::RegistryError when the key is not open or the write fails.
    void WriteValue(const std::string& Name, std::uint32_t Type, const std::string& Data);

private:
    HKEY m_root = 0;
    std::string m_path;
    bool m_open = false;
};

// Registry settings of a program or component, kept under RegPath in the hive RegRoot.
class TRegistryCtrl : public QObject {
    Q_OBJECT
public:
    explicit TRegistryCtrl(QObject* parent = nullptr);

    TRegRootKey RegRoot() const { return m_regRoot; }
    void SetRegRoot(TRegRootKey Value) { m_regRoot = Value; }
    const std::string& RegPath() const { return m_regPath; }
    void SetRegPath(const std::string& Value);  // stored trimmed
    bool CanCreate() const { return m_canCreate; }
    void SetCanCreate(bool Value) { m_canCreate = Value; }
    const std::string& LastKey() const { return m_lastKey; }
    HKEY RootHKey() const;

    // Writes raise components::RegistryError when the value cannot be written.
    void WriteInteger(const std::string& Key, const std::string& Name, std::int32_t Value);
    std::int32_t ReadInteger(const std::string& Key, const std::string& Name, std::int32_t Default);
    void WriteFloat(const std::string& Key, const std::string& Name, double Value);
    double ReadFloat(const std::string& Key, const std::string& Name, double Default);
    void WriteString(const std::string& Key, const std::string& Name, const std::string& Value);
    std::string ReadString(const std::string& Key, const std::string& Name, const std::string& Default);
    void WriteRect(const std::string& Key, const std::string& Name, const TRect& Value);
    TRect ReadRect(const std::string& Key, const std::string& Name, const TRect& Default);
    void WriteByte(const std::string& Key, const std::string& Name, std::uint8_t Value);
    std::uint8_t ReadByte(const std::string& Key, const std::string& Name, std::uint8_t Default);
    void WriteBool(const std::string& Key, const std::string& Name, bool Value);
    bool ReadBool(const std::string& Key, const std::string& Name, bool Default);
    void WriteWindowState(const std::string& Key, const std::string& Name, TWindowState Value);
    TWindowState ReadWindowState(const std::string& Key, const std::string& Name, TWindowState Default);
    bool ValueExists(const std::string& Key, const std::string& Name);
    bool KeyExists(const std::string& Key, const std::string& SubKey);

    // Exports Key (taken as it is, not resolved; LastKey unchanged) from RegRoot.
    bool ExportRegFile(const std::string& Key, const std::string& FileName);
    // Writes the program's data resource ResName to FileName (replacing it). False when the
    // name is empty, the resource is missing or empty, or the file cannot be written.
    bool ExtractResourceToFile(const std::string& ResName, const std::string& FileName);

    // The key an access addresses (updates LastKey as the access would) and its full path.
    std::string ResolveKey(const std::string& Key);
    std::string FullKeyPath(const std::string& Key);

private:
    // The resolved full path of Key; reads then take the value (nullopt: the default applies).
    std::optional<platform::registry::Value> ReadValue(const std::string& Key, const std::string& Name);
    void WriteValue(const std::string& Key, const std::string& Name, std::uint32_t Type, const std::string& Data);
    // The bytes of a binary read of exactly Size bytes (byte and rectangle reads).
    std::optional<std::string> ReadSizedBinary(const std::string& Key, const std::string& Name, std::size_t Size);

    std::string m_regPath = "\\SOFTWARE\\Brenlowe\\";
    TRegRootKey m_regRoot = rpCurrentUser;
    std::string m_lastKey;
    bool m_canCreate = true;
};

namespace RegistryCtrl {
// The program's data resources ("Z5Registry"...): by default the Qt resource ":/<name>";
// tests replace the source (empty restores it). nullopt: no such resource.
using ResourceSource = std::function<std::optional<std::string>(const std::string& name)>;
void SetResourceSource(ResourceSource source);
std::optional<std::string> LoadResource(const std::string& name);
}  // namespace RegistryCtrl
