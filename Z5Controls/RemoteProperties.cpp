/*
 * Converts the published Qt properties of an object to and from text, looked up by name.
 * TPropInfoList walks the object's meta-object, skipping the properties QObject itself declares,
 * and classifies each property with KindOf. It keeps the properties whose kind bit is in the
 * requested set, adds the names from Z5Events class info as tkMethod entries, and sorts everything
 * without regard to case. GetProperty and SetProperty build such a list on each call, find the
 * entry, and convert through FromVariant or ToVariant, which switch on the kind and then on the
 * declared Qt type. Bad text throws EPropertyConvert through Fail before anything is written.
 */
#include "RemoteProperties.h"

#include "ConNode.h"

#include "platform/NumberFormat.h"
#include "platform/StrictNumbers.h"
#include "platform/Text.h"

#include <QMetaEnum>
#include <QMetaProperty>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

using z5::EPropertyConvert;
using z5::KindBit;
using z5::TPropInfo;
using z5::TTypeKinds;

namespace {

// ASCII-only lower-casing used as the sort key, and bytes outside A–Z pass through unchanged.
// Names equal in letters therefore compare by length, so "tag" sorts before "tag2".
std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return out;
}

bool SameName(std::string_view a, std::string_view b) { return platform::text::SameText(a, b); }

// Flags are tested before enumerations so that a Q_FLAG becomes a set. Bool maps to tkEnumeration
// so that it travels as True or False.
TTypeKind KindOf(const QMetaProperty& prop)
{
    if (prop.isFlagType())
        return tkSet;
    if (prop.isEnumType())
        return tkEnumeration;
    const QMetaType type = prop.metaType();
    switch (type.id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return tkInteger;
    case QMetaType::Char:
    case QMetaType::SChar:
        return tkChar;
    case QMetaType::Bool:
        return tkEnumeration;
    case QMetaType::Double:
    case QMetaType::Float:
        return tkFloat;
    case QMetaType::QChar:
        return tkWChar;
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return tkLString;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return tkInt64;
    default:
        break;
    }
    // Of the non-scalar types, only pointers to QObject-derived types count as classes. Everything
    // else is tkUnknown, which tkValueKinds excludes.
    if (type.flags().testFlag(QMetaType::PointerToQObject))
        return tkClass;
    return tkUnknown;
}

// Enumerations and flags are read and written as their integer value, whatever type the
// property declares for them.
int EnumRead(const QVariant& v)
{
    // Copies the smaller of sizeof(int) and the stored type's size into a zeroed int. An invalid
    // or empty variant therefore reads as 0.
    int raw = 0;
    if (v.metaType().isValid() && v.constData())
        std::memcpy(&raw, v.constData(), std::min<size_t>(sizeof raw, size_t(v.metaType().sizeOf())));
    return raw;
}

QVariant EnumVariant(const QMetaProperty& prop, int value)
{
    // When the declared type is as wide as int, the variant is built under that exact meta type,
    // so write() gets the declared enum type. Otherwise a plain int variant is handed over.
    if (prop.metaType().sizeOf() == int(sizeof value))
        return QVariant(prop.metaType(), &value);
    return QVariant(value);
}

[[noreturn]] void Fail(const std::string& text) { throw EPropertyConvert(text); }

// A strict parse, then an inclusive range check against lo and hi. For a ushort, "70000" fails as
// out of range and "7x" fails as not valid.
int64_t ParseInteger(std::string_view text, int64_t lo, int64_t hi, const TPropInfo& info)
{
    const auto value = platform::ParseStrictInt(text);
    if (!value)
        Fail("'" + std::string(text) + "' is not a valid integer value");
    if (*value < lo || *value > hi)
        Fail("'" + std::string(text) + "' is out of range for property " + info.Name);
    return *value;
}

// The key of an enumeration by name, letter case ignored.
int EnumValue(const QMetaEnum& e, std::string_view name, const TPropInfo& info)
{
    // A linear scan in key order, so the first key that matches ignoring case wins. When no key
    // matches, the function throws and never returns.
    for (int i = 0; i < e.keyCount(); ++i) {
        if (SameName(e.key(i), name))
            return e.value(i);
    }
    Fail("Invalid enumeration value '" + std::string(name) + "' for property " + info.Name);
}

// Lists each key whose bits are all set in value, in declaration order. Zero keys are skipped
// because they would always match. With keys A=1, B=2 and AB=3, the value 3 gives "A,B,AB".
std::string SetText(const QMetaEnum& e, int value)
{
    std::string out;
    for (int i = 0; i < e.keyCount(); ++i) {
        const int bit = e.value(i);
        if (bit != 0 && (value & bit) == bit) {
            if (!out.empty())
                out += ',';
            out += e.key(i);
        }
    }
    return out;
}

int SetValue(const QMetaEnum& e, std::string_view text, const TPropInfo& info)
{
    // Accepts both "[A,B]" and "A,B"; the brackets are stripped after trimming.
    std::string_view body = platform::text::TrimView(text);
    if (body.size() >= 2 && body.front() == '[' && body.back() == ']')
        body = body.substr(1, body.size() - 2);
    int value = 0;
    size_t p = 0;
    // The loop runs while p <= size so the member after the last comma is still read. Empty
    // members, as in "A,,B" or "[]", are skipped, so an empty set gives 0.
    while (p <= body.size()) {
        size_t comma = body.find(',', p);
        if (comma == std::string_view::npos)
            comma = body.size();
        const std::string_view member = platform::text::TrimView(body.substr(p, comma - p));
        if (!member.empty())
            value |= EnumValue(e, member, info);
        // After the last member, comma equals size, so p becomes size+1 and the loop ends.
        p = comma + 1;
    }
    return value;
}

QVariant ToVariant(const QMetaProperty& prop, const TPropInfo& info, std::string_view text)
{
    // The variant is built in the property's own C++ type. For a ushort property, "65535" gives a
    // ushort variant and "65536" throws.
    const int id = prop.metaType().id();
    switch (info.Kind) {
    case tkInteger:
        switch (id) {
        case QMetaType::Short:
            return QVariant::fromValue(short(ParseInteger(text, INT16_MIN, INT16_MAX, info)));
        case QMetaType::UShort:
            return QVariant::fromValue(ushort(ParseInteger(text, 0, UINT16_MAX, info)));
        case QMetaType::UChar:
            return QVariant::fromValue(uchar(ParseInteger(text, 0, UINT8_MAX, info)));
        case QMetaType::UInt:
            return QVariant::fromValue(uint(ParseInteger(text, 0, UINT32_MAX, info)));
        default:
            return QVariant(int(ParseInteger(text, INT32_MIN, INT32_MAX, info)));
        }
    case tkInt64:
        if (id == QMetaType::ULongLong)
            return QVariant::fromValue(qulonglong(ParseInteger(text, 0, INT64_MAX, info)));
        return QVariant::fromValue(qlonglong(ParseInteger(text, INT64_MIN, INT64_MAX, info)));
    case tkChar:
        if (id == QMetaType::SChar)
            return QVariant::fromValue((signed char)(ParseInteger(text, 0, UINT8_MAX, info)));
        return QVariant::fromValue(char(ParseInteger(text, 0, UINT8_MAX, info)));
    case tkWChar:
        // Text for a wide char is its code unit as a number from 0 to 65535, not the character
        // itself.
        return QVariant::fromValue(QChar(char16_t(ParseInteger(text, 0, UINT16_MAX, info))));
    case tkEnumeration:
        // Bool text is matched against True and False ignoring case. Any other text throws with
        // the enumeration message.
        if (id == QMetaType::Bool) {
            if (SameName(text, "False"))
                return QVariant(false);
            if (SameName(text, "True"))
                return QVariant(true);
            Fail("Invalid enumeration value '" + std::string(text) + "' for property " + info.Name);
        }
        return EnumVariant(prop, EnumValue(prop.enumerator(), text, info));
    case tkSet:
        return EnumVariant(prop, SetValue(prop.enumerator(), text, info));
    case tkFloat: {
        const auto value = platform::ParseStrictFloat(text, platform::NumberFormat::DecimalSeparator());
        if (!value)
            Fail("'" + std::string(text) + "' is not a valid floating point value");
        // A float property refuses values beyond float's range instead of narrowing them to
        // infinity. A double property keeps the parsed value as it is.
        if (id == QMetaType::Float) {
            if (std::fabs(*value) > double(std::numeric_limits<float>::max()))
                Fail("'" + std::string(text) + "' is out of range for property " + info.Name);
            return QVariant::fromValue(float(*value));
        }
        return QVariant(*value);
    }
    case tkLString:
    case tkString:
    case tkWString:
        // QByteArray properties take the bytes unchanged; QString properties read them as Latin-1.
        if (id == QMetaType::QByteArray)
            return QVariant(QByteArray(text.data(), qsizetype(text.size())));
        return QVariant(QString::fromLatin1(text.data(), qsizetype(text.size())));
    default:
        // Kinds outside the value kinds give an invalid variant.
        return {};
    }
}

std::string FromVariant(const QMetaProperty& prop, const TPropInfo& info, const QVariant& v)
{
    const int id = prop.metaType().id();
    switch (info.Kind) {
    case tkInteger:
    case tkInt64:
        // UInt and ULongLong are printed unsigned, so values above the signed maximum do not come
        // out negative.
        if (id == QMetaType::ULongLong || id == QMetaType::UInt)
            return std::to_string(v.toULongLong());
        return std::to_string(v.toLongLong());
    case tkChar:
        // A char goes out as its byte value from 0 to 255, the same number form that ToVariant
        // parses.
        return std::to_string(unsigned(uint8_t(id == QMetaType::SChar ? char(v.value<signed char>()) : v.value<char>())));
    case tkWChar:
        return std::to_string(unsigned(v.value<QChar>().unicode()));
    case tkEnumeration:
        if (id == QMetaType::Bool)
            return v.toBool() ? "True" : "False";
        // An enum value that matches no key gives empty text, not the number.
        if (const char* key = prop.enumerator().valueToKey(EnumRead(v)))
            return key;
        return {};
    case tkSet:
        return SetText(prop.enumerator(), EnumRead(v));
    case tkFloat:
        return z5::FloatToText(v.toDouble());
    case tkLString:
    case tkString:
    case tkWString:
        if (id == QMetaType::QByteArray)
            return v.toByteArray().toStdString();
        // Converted to Latin-1, the same encoding ToVariant reads back.
        return v.toString().toLatin1().toStdString();
    default:
        return {};
    }
}

}  // namespace

TPropInfoList::TPropInfoList(QObject* object, TTypeKinds typeKinds) : m_object(object)
{
    // A null object gives an empty list.
    if (!object)
        return;
    const QMetaObject* meta = object->metaObject();
    // QObject's own properties (objectName) are not published.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty prop = meta->property(i);
        TPropInfo info;
        info.Name = prop.name();
        info.Kind = KindOf(prop);
        info.Readable = prop.isReadable();
        info.Writable = prop.isWritable();
        info.MetaIndex = i;
        // Entries whose kind bit is not in typeKinds are dropped. A list built with tkValueKinds
        // therefore holds no classes, events or unknowns.
        if (typeKinds & KindBit(info.Kind))
            m_items.push_back(std::move(info));
    }
    if (typeKinds & KindBit(tkMethod)) {
        for (int i = 0; i < meta->classInfoCount(); ++i) {
            const QMetaClassInfo ci = meta->classInfo(i);
            // Only class info named Z5Events is read, and every such entry is read. Each trimmed,
            // non-empty name in its comma list becomes a tkMethod entry with MetaIndex -1, marked
            // readable and writable.
            if (std::string_view(ci.name()) != "Z5Events")
                continue;
            const std::string_view list = ci.value();
            size_t p = 0;
            while (p < list.size()) {
                size_t comma = list.find(',', p);
                if (comma == std::string_view::npos)
                    comma = list.size();
                const std::string_view name = platform::text::TrimView(list.substr(p, comma - p));
                if (!name.empty())
                    m_items.push_back({std::string(name), tkMethod, true, true, -1});
                p = comma + 1;
            }
        }
    }
    // The sort is stable, so names that differ only in letter case keep the order in which they
    // were added.
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const TPropInfo& a, const TPropInfo& b) { return Lower(a.Name) < Lower(b.Name); });
}

const TPropInfo* TPropInfoList::Find(std::string_view name) const
{
    // A linear search. If names are equal ignoring case, the first one in sorted order is
    // returned.
    for (const TPropInfo& info : m_items)
        if (SameName(info.Name, name))
            return &info;
    return nullptr;
}

namespace z5 {

std::string WireClassName(const QObject* object)
{
    if (!object)
        return {};
    std::string_view name = object->metaObject()->className();
    // Only the part after the last "::" is kept, so "a::b::TNode" becomes "TNode".
    const size_t colon = name.rfind("::");
    if (colon != std::string_view::npos)
        name = name.substr(colon + 2);
    return std::string(name);
}

std::string FloatToText(double value)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0)
        return "0";
    // Fifteen significant digits: d.dddddddddddddde±x.
    char buf[40];
    // %.14e gives fifteen significant digits, already rounded, with one digit before the point.
    std::snprintf(buf, sizeof buf, "%.14e", value);
    std::string text(buf);
    const size_t e = text.find('e');
    const int exponent = std::atoi(text.c_str() + e + 1);
    const bool negative = text[0] == '-';
    std::string digits;
    // Only digits are collected, so the point that printf prints and the sign do not matter.
    // Trailing zeros are then dropped, keeping at least one digit.
    for (size_t i = negative ? 1 : 0; i < e; ++i)
        if (text[i] >= '0' && text[i] <= '9')
            digits += text[i];
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const char sep = platform::NumberFormat::DecimalSeparator();
    std::string out = negative ? "-" : "";
    // Scientific form is used for exponents of 15 and above or below -5. For example, 1e20 gives
    // "1E20" and 1.5e-7 gives "1.5E-7".
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1)
            out += sep + digits.substr(1);
        out += "E" + std::to_string(exponent);
    } else if (exponent < 0) {
        out += std::string("0") + sep + std::string(size_t(-exponent - 1), '0') + digits;
    } else if (size_t(exponent) + 1 >= digits.size()) {
        out += digits + std::string(size_t(exponent) + 1 - digits.size(), '0');
    } else {
        // Otherwise the separator goes after exponent+1 digits, so 43.2 with digits "432" and
        // exponent 1 gives "43.2".
        out += digits.substr(0, size_t(exponent) + 1) + sep + digits.substr(size_t(exponent) + 1);
    }
    return out;
}

std::string GetProperty(QObject* object, std::string_view name)
{
    // The list is rebuilt on every call and limited to value kinds. Classes and events therefore
    // give empty text, as if they were unpublished.
    const TPropInfoList list(object, tkValueKinds);
    const TPropInfo* info = list.Find(name);
    if (!info || !info->Readable)
        return {};
    const QMetaProperty prop = object->metaObject()->property(info->MetaIndex);
    return FromVariant(prop, *info, prop.read(object));
}

void SetProperty(QObject* object, std::string_view name, std::string_view value)
{
    const TPropInfoList list(object, tkValueKinds);
    const TPropInfo* info = list.Find(name);
    if (!info || !info->Writable)
        return;
    const QMetaProperty prop = object->metaObject()->property(info->MetaIndex);
    // ToVariant throws before any write is tried, so bad text leaves the property unchanged. A
    // write that Qt refuses throws afterwards.
    const QVariant v = ToVariant(prop, *info, value);
    if (!prop.write(object, v))
        Fail("Property " + info->Name + " did not take '" + std::string(value) + "'");
}

std::string NamesText(QObject* target)
{
    if (!target)
        return {};
    // Object-valued properties are named too, in the list's sorted order.
    const TPropInfoList list(target, tkAny & ~KindBit(tkUnknown) & ~KindBit(tkMethod));
    std::string text = WireClassName(target);
    for (int i = 0; i < list.Count(); ++i)
        text += "," + list.PropName(i);
    return text;
}

std::string InfoText(TConNode* target, std::string_view name)
{
    if (!target)
        return {};
    // tkAny is used here, so events and unknown kinds are also found and reported with their kind
    // name.
    const TPropInfoList list(target, tkAny);
    const TPropInfo* info = list.Find(name);
    if (!info)
        return {};
    std::string kind(TypeKindNames[info->Kind]);
    // For an object property, the held object's class name is appended. An empty pointer makes the
    // whole answer empty.
    if (info->Kind == tkClass) {
        const QMetaProperty prop = target->metaObject()->property(info->MetaIndex);
        const QObject* held = prop.read(target).value<QObject*>();
        if (!held)
            return {};
        kind += "," + WireClassName(held);
    }
    // The value is asked of the node itself, using the name exactly as the caller gave it.
    return std::string(name) + "," + target->GetRemoteProperty(std::string(name)) + "," + kind;
}

}  // namespace z5
