/*
 * Typed registry settings on top of the platform registry store. TRegistryCtrl turns a relative or
 * absolute key into a full path (FullKeyPath, recording LastKey), opens it through a short-lived
 * TReg, and encodes or decodes the value bytes for each type. Whenever the key, the value, its
 * type or its size does not match, a read returns the caller's default. TReg opens a key only in a
 * hive the store reports writable, creating it on request, and turns store errors on writes into
 * components::RegistryError. The free routines normalise key text, load the program's data
 * resources and write a key tree out as REGEDIT4 text.
 */
#include "RegistryCtrl.h"

#include "platform/Debug.h"
#include "platform/Text.h"

#include <QFile>
#include <QSaveFile>

#include <cstring>
#include <fstream>

namespace reg = platform::registry;

namespace {

// Every registry access in this file goes through the store returned by DefaultStore.
reg::Store& Store() { return reg::DefaultStore(); }

// Four bytes, least significant first: 0x01020304 becomes the bytes 04 03 02 01, the layout used
// by REG_DWORD data and by the rectangle fields.
std::string LittleEndian32(std::uint32_t v)
{
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// Inverse of LittleEndian32; p must have at least four readable bytes. Each byte goes through
// unsigned char so that a byte such as 0xFF is not sign-extended before the shift.
std::uint32_t FromLittleEndian32(const char* p)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return v;
}

// Byte and rectangle reads take binary data of any type but the text and number ones.
bool BinaryReadable(std::uint32_t type)
{
    // So REG_BINARY and any other type outside these three, an unknown one included, is accepted.
    return type != reg::REG_SZ && type != reg::REG_EXPAND_SZ && type != reg::REG_DWORD;
}

}  // namespace

// ---- free routines ----------------------------------------------------------------------

namespace RegistryCtrl {

HKEY RootKeyToHKey(int root)
{
    switch (root) {
    case rpClassesRoot: return reg::HKEY_CLASSES_ROOT;
    case rpCurrentUser: return reg::HKEY_CURRENT_USER;
    case rpLocalMachine: return reg::HKEY_LOCAL_MACHINE;
    case rpUsers: return reg::HKEY_USERS;
    case rpCurrentConfig: return reg::HKEY_CURRENT_CONFIG;
    case rpDynData: return reg::HKEY_DYN_DATA;
    // 0 makes every TReg built from it stay closed, so reads give their defaults and writes raise.
    default: return 0;
    }
}

std::string RootKeyName(HKEY root) { return std::string(reg::RootName(root)); }

std::string EscapeRegString(const std::string& S) { return reg::EscapeRegText(S); }

std::string TrimStripSlash(const std::string& S)
{
    std::string out = platform::text::Trim(S);
    // Only one backslash is removed, so a key ending in two backslashes keeps one.
    if (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

std::string TrimAddSlash(const std::string& S)
{
    std::string out = platform::text::Trim(S);
    // An empty or blank input becomes a single backslash.
    if (out.empty() || out.back() != '\\')
        out += '\\';
    return out;
}

bool IsAbsoluteKey(const std::string& Key)
{
    const std::string_view k = platform::text::TrimView(Key);
    return !k.empty() && k.front() == '\\';
}

namespace {
// A function-local static, so the override exists before its first use; while it is empty,
// LoadResource uses the Qt resource system.
ResourceSource& Resources()
{
    static ResourceSource source;
    return source;
}
}  // namespace

void SetResourceSource(ResourceSource source) { Resources() = std::move(source); }

std::optional<std::string> LoadResource(const std::string& name)
{
    // A set source answers alone, even with nullopt, and the Qt resource is then not consulted.
    if (Resources())
        return Resources()(name);
    // For example, the name "Z5Registry" opens ":/Z5Registry" from the resources compiled into the
    // program.
    QFile file(QStringLiteral(":/") + QString::fromStdString(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace RegistryCtrl

// ---- TReg -------------------------------------------------------------------------------

TReg::TReg(TRegRootKey Root, const std::string& Key, bool CanCreate)
    : TReg(RegistryCtrl::RootKeyToHKey(Root), Key, CanCreate)
{
}

// The only result is m_open: set for a key that exists, or for one created because CanCreate is
// set. Every later call addresses the key again by root and path.
TReg::TReg(HKEY Root, const std::string& Key, bool CanCreate) : m_root(Root), m_path(Key)
{
    // Full access: a hive we may not write counts as missing.
    if (m_root == 0 || !Store().IsWritable(m_root))
        return;
    // An existing key is opened without being touched, whatever CanCreate says.
    if (Store().KeyExists(m_root, m_path)) {
        m_open = true;
        return;
    }
    if (!CanCreate)
        return;
    // A creation failure is only logged; the object stays closed and a later WriteValue raises.
    try {
        Store().CreateKey(m_root, m_path);
        m_open = true;
    } catch (const reg::Error& e) {
        platform::DebugLine("registry", e.what());
    }
}

// A closed key reports false rather than raising.
bool TReg::ValueExists(const std::string& Name) const
{
    return m_open && Store().GetValue(m_root, m_path, Name).has_value();
}

bool TReg::KeyExists(const std::string& SubKey) const
{
    if (!m_open)
        return false;
    const bool slash = !m_path.empty() && m_path.back() == '\\';
    return Store().KeyExists(m_root, m_path + (slash ? "" : "\\") + SubKey);
}

std::optional<reg::Value> TReg::GetValue(const std::string& Name) const
{
    if (!m_open)
        return std::nullopt;
    return Store().GetValue(m_root, m_path, Name);
}

std::vector<std::string> TReg::ValueNames() const
{
    return m_open ? Store().ValueNames(m_root, m_path) : std::vector<std::string>{};
}

std::vector<std::string> TReg::SubKeyNames() const
{
    return m_open ? Store().SubKeyNames(m_root, m_path) : std::vector<std::string>{};
}

// Data is stored as given; encoding it is the job of TRegistryCtrl's typed writes.
void TReg::WriteValue(const std::string& Name, std::uint32_t Type, const std::string& Data)
{
    // Raises before touching the store when the constructor could neither open nor create the key.
    if (!m_open)
        throw components::RegistryError("Cannot open the registry key " + m_path + " to write \"" + Name + "\"");
    try {
        Store().SetValue(m_root, m_path, Name, Type, Data, false);
    } catch (const reg::Error& e) {
        // Store errors are rethrown with the value name, so callers catch one exception type.
        throw components::RegistryError("Cannot write the registry value \"" + Name + "\": " + e.what());
    }
}

// ---- TRegistryCtrl ----------------------------------------------------------------------

TRegistryCtrl::TRegistryCtrl(QObject* parent) : QObject(parent) {}

// Only whitespace is trimmed; leading and trailing backslashes are kept and handled by
// FullKeyPath.
void TRegistryCtrl::SetRegPath(const std::string& Value) { m_regPath = platform::text::Trim(Value); }

HKEY TRegistryCtrl::RootHKey() const { return RegistryCtrl::RootKeyToHKey(m_regRoot); }

std::string TRegistryCtrl::ResolveKey(const std::string& Key)
{
    // A blank Key repeats the last resolved key, or "Default" when there is none, and leaves
    // LastKey as it is.
    if (platform::text::TrimView(Key).empty())
        return platform::text::TrimView(m_lastKey).empty() ? std::string("Default") : m_lastKey;
    // "#ROOT" resolves to the empty key, which is the base path itself.
    std::string result = Key == "#ROOT" ? std::string() : RegistryCtrl::TrimStripSlash(Key);
    // Recorded so that a later blank Key reuses it.
    m_lastKey = result;
    return result;
}

std::string TRegistryCtrl::FullKeyPath(const std::string& Key)
{
    const std::string resolved = ResolveKey(Key);
    if (RegistryCtrl::IsAbsoluteKey(resolved))
        return resolved;
    return RegistryCtrl::TrimAddSlash(m_regPath) + resolved;
}

std::optional<reg::Value> TRegistryCtrl::ReadValue(const std::string& Key, const std::string& Name)
{
    // Opened without creating, so a read never creates a key.
    const TReg regKey(m_regRoot, FullKeyPath(Key), false);
    return regKey.GetValue(Name);
}

void TRegistryCtrl::WriteValue(const std::string& Key, const std::string& Name, std::uint32_t Type,
                               const std::string& Data)
{
    // A write creates missing keys only when CanCreate is set.
    TReg regKey(m_regRoot, FullKeyPath(Key), m_canCreate);
    regKey.WriteValue(Name, Type, Data);
}

std::optional<std::string> TRegistryCtrl::ReadSizedBinary(const std::string& Key, const std::string& Name,
                                                          std::size_t Size)
{
    const auto value = ReadValue(Key, Name);
    // A wrong type or too few bytes gives the default silently.
    if (!value || !BinaryReadable(value->type) || value->data.size() < Size)
        return std::nullopt;
    // Too many bytes also gives the default, with a debug line naming both sizes; for example, a
    // 20-byte value read as a 16-byte rectangle.
    if (value->data.size() > Size) {
        platform::DebugLine("registry", "The value \"" + Name + "\" holds " + std::to_string(value->data.size()) +
                                            " bytes where " + std::to_string(Size) + " are read; default used");
        return std::nullopt;
    }
    return value->data;
}

// The int32 is reinterpreted as uint32 so a negative number keeps its two's-complement bytes: -1
// is stored as FF FF FF FF.
void TRegistryCtrl::WriteInteger(const std::string& Key, const std::string& Name, std::int32_t Value)
{
    WriteValue(Key, Name, reg::REG_DWORD, LittleEndian32(static_cast<std::uint32_t>(Value)));
}

std::int32_t TRegistryCtrl::ReadInteger(const std::string& Key, const std::string& Name, std::int32_t Default)
{
    const auto value = ReadValue(Key, Name);
    // Anything but a 4-byte REG_DWORD gives Default, including a string that holds digits.
    if (!value || value->type != reg::REG_DWORD || value->data.size() != 4)
        return Default;
    return static_cast<std::int32_t>(FromLittleEndian32(value->data.data()));
}

void TRegistryCtrl::WriteFloat(const std::string& Key, const std::string& Name, double Value)
{
    std::string data(sizeof(double), '\0');
    // These are the raw bytes of the double in the host's in-memory layout, not converted to a
    // fixed byte order.
    std::memcpy(data.data(), &Value, sizeof(double));
    WriteValue(Key, Name, reg::REG_BINARY, data);
}

double TRegistryCtrl::ReadFloat(const std::string& Key, const std::string& Name, double Default)
{
    const auto value = ReadValue(Key, Name);
    // The value must be REG_BINARY of exactly sizeof(double) bytes; unlike ReadSizedBinary, no
    // other binary type is accepted.
    if (!value || value->type != reg::REG_BINARY || value->data.size() != sizeof(double))
        return Default;
    double result = 0;
    std::memcpy(&result, value->data.data(), sizeof(double));
    return result;
}

void TRegistryCtrl::WriteString(const std::string& Key, const std::string& Name, const std::string& Value)
{
    std::string data = Value;
    // The stored data carries a terminating NUL, as REG_SZ text does.
    data.push_back('\0');
    WriteValue(Key, Name, reg::REG_SZ, data);
}

std::string TRegistryCtrl::ReadString(const std::string& Key, const std::string& Name, const std::string& Default)
{
    const auto value = ReadValue(Key, Name);
    // REG_EXPAND_SZ text is returned without expanding anything.
    if (!value || (value->type != reg::REG_SZ && value->type != reg::REG_EXPAND_SZ))
        return Default;
    // The text is cut at the first NUL; with none, find gives npos and the whole data is returned.
    const std::size_t nul = value->data.find('\0');
    return value->data.substr(0, nul);
}

void TRegistryCtrl::WriteRect(const std::string& Key, const std::string& Name, const TRect& Value)
{
    std::string data;
    // 16 bytes: Left, Top, Right and Bottom, in that order, each little-endian.
    for (std::int32_t v : {Value.Left, Value.Top, Value.Right, Value.Bottom})
        data += LittleEndian32(static_cast<std::uint32_t>(v));
    WriteValue(Key, Name, reg::REG_BINARY, data);
}

TRect TRegistryCtrl::ReadRect(const std::string& Key, const std::string& Name, const TRect& Default)
{
    // Offsets 0, 4, 8 and 12 hold Left, Top, Right and Bottom, as WriteRect stores them.
    const auto data = ReadSizedBinary(Key, Name, 16);
    if (!data)
        return Default;
    const char* p = data->data();
    return TRect{static_cast<std::int32_t>(FromLittleEndian32(p)), static_cast<std::int32_t>(FromLittleEndian32(p + 4)),
                 static_cast<std::int32_t>(FromLittleEndian32(p + 8)),
                 static_cast<std::int32_t>(FromLittleEndian32(p + 12))};
}

void TRegistryCtrl::WriteByte(const std::string& Key, const std::string& Name, std::uint8_t Value)
{
    WriteValue(Key, Name, reg::REG_BINARY, std::string(1, static_cast<char>(Value)));
}

std::uint8_t TRegistryCtrl::ReadByte(const std::string& Key, const std::string& Name, std::uint8_t Default)
{
    const auto data = ReadSizedBinary(Key, Name, 1);
    // ReadSizedBinary guarantees exactly one byte here.
    return data ? static_cast<std::uint8_t>((*data)[0]) : Default;
}

void TRegistryCtrl::WriteBool(const std::string& Key, const std::string& Name, bool Value)
{
    WriteByte(Key, Name, Value ? 1 : 0);
}

bool TRegistryCtrl::ReadBool(const std::string& Key, const std::string& Name, bool Default)
{
    // Any nonzero byte reads as true, not only the 1 that WriteBool stores.
    return ReadByte(Key, Name, Default ? 1 : 0) != 0;
}

void TRegistryCtrl::WriteWindowState(const std::string& Key, const std::string& Name, TWindowState Value)
{
    WriteByte(Key, Name, static_cast<std::uint8_t>(Value));
}

TWindowState TRegistryCtrl::ReadWindowState(const std::string& Key, const std::string& Name, TWindowState Default)
{
    // The byte is cast without a range check, so values above wsMaximized come back as they are;
    // RestoreFormPlacement treats them as normal.
    return static_cast<TWindowState>(ReadByte(Key, Name, static_cast<std::uint8_t>(Default)));
}

// Like every access, this updates LastKey through FullKeyPath.
bool TRegistryCtrl::ValueExists(const std::string& Key, const std::string& Name)
{
    const TReg regKey(m_regRoot, FullKeyPath(Key), false);
    return regKey.ValueExists(Name);
}

bool TRegistryCtrl::KeyExists(const std::string& Key, const std::string& SubKey)
{
    const TReg regKey(m_regRoot, FullKeyPath(Key), false);
    return regKey.KeyExists(SubKey);
}

// Key reaches the free ExportRegFile unresolved, so RegPath is not put in front of it.
bool TRegistryCtrl::ExportRegFile(const std::string& Key, const std::string& FileName)
{
    return RegistryCtrl::ExportRegFile(RootHKey(), Key, FileName);
}

bool TRegistryCtrl::ExtractResourceToFile(const std::string& ResName, const std::string& FileName)
{
    if (ResName.empty() || FileName.empty())
        return false;
    const auto bytes = RegistryCtrl::LoadResource(ResName);
    if (!bytes || bytes->empty())
        return false;
    // QSaveFile writes to a temporary file, and commit replaces FileName only when everything was
    // written, so a failed extract leaves any existing file as it was.
    QSaveFile file(QString::fromStdString(FileName));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(bytes->data(), static_cast<qint64>(bytes->size()));
    return file.commit();
}

// ---- REGEDIT4 export --------------------------------------------------------------------

namespace RegistryCtrl {

namespace {
// Depth first: a key's header and values are written before any of its subkeys, and each subkey
// appears under its full path from the hive.
void ExportKey(std::ofstream& out, HKEY RootKey, const std::string& P)
{
    platform::DebugLine("registry", "Processing : " + P);
    // Each section starts with a blank line, then a header such as [HKEY_CURRENT_USER\SOFTWARE\X].
    out << "\r\n[" << RootKeyName(RootKey) << "\\" << P << "]\r\n";
    // Opened with full access and without creating: a missing or read-only key has no entries.
    const TReg key(RootKey, P, false);
    // Both name lists are taken before any value is read; a value that is gone by the time
    // GetValue runs is skipped.
    const std::vector<std::string> valueNames = key.ValueNames();
    const std::vector<std::string> subKeyNames = key.SubKeyNames();
    // The value lines are gathered in a string and written with one insertion.
    std::string lines;
    for (const auto& name : valueNames) {
        const auto value = key.GetValue(name);
        if (value)
            reg::AppendValueLine(lines, name, value->type, value->data, reg::RegStyle::Export, "\r\n");
    }
    out << lines;
    for (const auto& sub : subKeyNames)
        ExportKey(out, RootKey, P + "\\" + sub);
}
}  // namespace

bool ExportRegFile(HKEY RootKey, const std::string& Key, const std::string& FileName)
{
    std::string P = Key;
    if (!P.empty() && P.back() == '\\')
        P.pop_back();
    if (!P.empty() && P.front() == '\\')
        P.erase(0, 1);
    // A Key of just a backslash also ends up here.
    if (P.empty())
        return false;  // never the whole hive
    // Binary mode writes the "\r\n" line ends as they are; trunc replaces any previous file.
    std::ofstream out(FileName, std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return false;
    // Set only after opening, so a file that cannot be created returns false, while a later write
    // failure throws std::ios_base::failure.
    out.exceptions(std::ios::failbit | std::ios::badbit);
    out << "REGEDIT4\r\n";
    ExportKey(out, RootKey, P);
    out.close();
    return true;
}

}  // namespace RegistryCtrl
