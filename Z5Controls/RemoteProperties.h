#pragma once
// Published properties of nodes, read and written by name as text for programs connected
// to an exchange. A node class publishes its scalars as Q_PROPERTYs and names its events
// in Q_CLASSINFO("Z5Events", "OnA,OnB"); properties that QObject itself declares are not
// published. Class names on the wire are the bare class names, without namespaces.
//
// Kinds by property type: int, short, unsigned and uchar are integers; char is a char; bool
// and enums are enumerations; Q_FLAGs are sets; double and float are floats; QObject
// pointers are classes; QChar is a wide char; QString and QByteArray are (8-bit) strings;
// 64-bit integers are Int64.
#include <QObject>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class TConNode;

enum TTypeKind : uint8_t {
    tkUnknown, tkInteger, tkChar, tkEnumeration, tkFloat, tkString, tkSet, tkClass, tkMethod,
    tkWChar, tkLString, tkWString, tkVariant, tkArray, tkRecord, tkInterface, tkInt64, tkDynArray
};

inline constexpr std::array<std::string_view, 18> TypeKindNames = {
    "tkUnknown", "tkInteger", "tkChar",   "tkEnumeration", "tkFloat",     "tkString",
    "tkSet",     "tkClass",   "tkMethod", "tkWChar",       "tkLString",   "tkWString",
    "tkVariant", "tkArray",   "tkRecord", "tkInterface",   "tkInt64",     "tkDynArray",
};

namespace z5 {

// A set of kinds: bit k stands for kind k.
using TTypeKinds = uint32_t;
constexpr TTypeKinds KindBit(TTypeKind k) { return TTypeKinds(1) << k; }
inline constexpr TTypeKinds tkAny = (TTypeKinds(1) << 18) - 1;
// The kinds that have a value as text.
inline constexpr TTypeKinds tkValueKinds = KindBit(tkInteger) | KindBit(tkChar) | KindBit(tkEnumeration) |
                                           KindBit(tkFloat) | KindBit(tkString) | KindBit(tkSet) |
                                           KindBit(tkWChar) | KindBit(tkLString) | KindBit(tkWString) |
                                           KindBit(tkInt64);

// A bad value for a property: the property is left as it was.
class EPropertyConvert : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TPropInfo {
    std::string Name;
    TTypeKind Kind = tkUnknown;
    bool Readable = false;
    bool Writable = false;
    int MetaIndex = -1;  // the Q_PROPERTY's index; -1 for events
};

}  // namespace z5

// The published properties of one object whose kind is in a set, sorted by name with
// letter case ignored (on equal letters the shorter name first).
class TPropInfoList {
public:
    TPropInfoList(QObject* AObject, z5::TTypeKinds TypeKinds);

    QObject* Object() const { return m_object; }
    int Count() const { return int(m_items.size()); }
    const z5::TPropInfo& Item(int Index) const { return m_items[size_t(Index)]; }
    std::string PropName(int Index) const { return m_items[size_t(Index)].Name; }
    // By name, letter case ignored; null when not published.
    const z5::TPropInfo* Find(std::string_view Name) const;

private:
    QObject* m_object;
    std::vector<z5::TPropInfo> m_items;
};

namespace z5 {

// The class name as it travels: the C++ name without namespace qualifiers.
std::string WireClassName(const QObject* Object);
// General format with up to 15 significant digits and the user's decimal separator:
// "1475", "43.2", "1E20", "1.5E-7".
std::string FloatToText(double Value);

// The value of a published property as text; empty for kinds without a value text, for
// properties that cannot be read and for names not published.
std::string GetProperty(QObject* Object, std::string_view Name);
// Converts and stores a value. Names not published, kinds without a value text and
// read-only properties are left alone; a value the property cannot take raises
// EPropertyConvert and leaves it as it was.
void SetProperty(QObject* Object, std::string_view Name, std::string_view Value);

// The class name, then a comma and the name of each property of every kind except
// unknown and events.
std::string NamesText(QObject* Target);
// "Name,Value,KindName" (",ClassName" added for objects); empty when the name is not
// published or an object property holds nothing.
std::string InfoText(TConNode* Target, std::string_view Name);

}  // namespace z5
