/*
 * Gathers the facts LinuxSysInfo reports from kernel text files (/proc, /sys/class/leds), C
 * library calls (getpwuid, sysconf, uname, getrlimit, localeconv, nl_langinfo) and Qt's host,
 * screen, locale, font, printer and environment queries. Each LinuxSysInfo method fetches raw text
 * or values and passes them to a free parsing function, which tests can call directly with made-up
 * input. A source that is missing or unreadable ends up as kNotAvailable or as zeros, not as an
 * error. The only state kept between calls is the printer list, which is read on the first
 * Printers() call.
 */
#include "SysInfo.h"

#include "Text.h"

#include <QDateTime>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QPrinterInfo>
#include <QProcessEnvironment>
#include <QScreen>
#include <QSysInfo>
#include <QTimeZone>

#include <climits>
#include <clocale>
#include <dirent.h>
#include <fstream>
#include <langinfo.h>
#include <pwd.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace platform::sysinfo {

namespace {

// A file that cannot be opened leaves the buffer with nothing to copy, so the result is an empty
// string; callers treat empty as absent.
std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Lets every fact collapse an empty lookup result into the shared kNotAvailable text.
std::string OrNotAvailable(std::string value) { return value.empty() ? kNotAvailable : value; }

std::string Utf8(const QString& s) { return s.toStdString(); }

// The user address space of a 64-bit Linux process (47 bits).
constexpr std::uint64_t kUserAddressSpace = std::uint64_t(1) << 47;

}  // namespace

int MemoryFigure::Percent() const
{
    // With no swap both figures stay 0, and this guard avoids dividing by zero.
    if (totalKB == 0)
        return 0;
    // Available is clamped to the total so the result stays within 0..100; for example, 4000000 of
    // 16000000 kB gives 25.
    const std::uint64_t avail = availableKB > totalKB ? totalKB : availableKB;
    return int(avail * 100 / totalKB);
}

// Scans line by line for the first line whose text before the colon equals name exactly (with no
// trimming), then reads the leading digits of its value. The unit suffix is ignored because
// reading stops at the first non-digit: "MemTotal:   16318480 kB" yields 16318480. If the first
// matching line has no digits, or its number would overflow 64 bits, the result is false without
// looking further, and kb is left untouched.
bool ProcValueKB(std::string_view text, std::string_view name, std::uint64_t& kb)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        // Stepping past the newline; on the last line without one, this moves pos beyond size()
        // and ends the loop.
        pos = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || line.substr(0, colon) != name)
            continue;
        std::string_view rest = text::TrimView(line.substr(colon + 1));
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') {
            const std::uint64_t d = std::uint64_t(rest[digits] - '0');
            // This checks for overflow before the multiply-add, so a value that does not fit
            // returns false instead of wrapping.
            if (value > (UINT64_MAX - d) / 10)
                return false;
            value = value * 10 + d;
            ++digits;
        }
        if (digits == 0)
            return false;
        kb = value;
        return true;
    }
    return false;
}

MemoryFigure PhysicalFromMeminfo(std::string_view meminfo)
{
    MemoryFigure f;
    // Fields whose lines are absent stay 0, so Percent() then reports 0.
    ProcValueKB(meminfo, "MemTotal", f.totalKB);
    // If there is no MemAvailable line, MemFree is used instead.
    if (!ProcValueKB(meminfo, "MemAvailable", f.availableKB))
        ProcValueKB(meminfo, "MemFree", f.availableKB);
    return f;
}

MemoryFigure PageFromMeminfo(std::string_view meminfo)
{
    MemoryFigure f;
    ProcValueKB(meminfo, "SwapTotal", f.totalKB);
    ProcValueKB(meminfo, "SwapFree", f.availableKB);
    return f;
}

// The total is the limit converted to kB; available is what VmSize has not yet used, floored at 0.
// With limitBytes = 2^47 the total is 2^37 = 137438953472 kB. A missing VmSize line counts as 0
// used, so the whole limit reads as available.
MemoryFigure VirtualFromStatus(std::string_view status, std::uint64_t limitBytes)
{
    MemoryFigure f;
    f.totalKB = limitBytes / 1024;
    std::uint64_t used = 0;
    ProcValueKB(status, "VmSize", used);
    f.availableKB = used >= f.totalKB ? 0 : f.totalKB - used;
    return f;
}

// Only the first "model name" line is used, which is the first processor's. Keys are trimmed
// because cpuinfo pads them with tabs before the colon.
std::string CpuModelFromCpuinfo(std::string_view cpuinfo)
{
    std::size_t pos = 0;
    while (pos < cpuinfo.size()) {
        std::size_t end = cpuinfo.find('\n', pos);
        if (end == std::string_view::npos)
            end = cpuinfo.size();
        const std::string_view line = cpuinfo.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        if (text::TrimView(line.substr(0, colon)) == "model name")
            return text::Trim(line.substr(colon + 1));
    }
    return {};
}

// Reads the digits right after a leading '#', for example "#1 SMP PREEMPT ..." gives 1. Text
// without '#' or without a digit after it gives -1.
int BuildNumberFromKernelVersion(std::string_view version)
{
    if (version.empty() || version[0] != '#')
        return -1;
    std::uint64_t value = 0;
    std::size_t i = 1;
    // At most 18 digits are read (i < 19), so the value always fits in 64 bits.
    for (; i < version.size() && version[i] >= '0' && version[i] <= '9' && i < 19; ++i)
        value = value * 10 + std::uint64_t(version[i] - '0');
    if (i == 1)
        return -1;
    // Only the low 16 bits are kept: "#70000" becomes 70000 & 0xFFFF = 4464.
    return int(value & 0xFFFF);
}

LockKeys ReadLockKeys(const std::string& ledsRoot)
{
    LockKeys keys;
    DIR* dir = opendir(ledsRoot.c_str());
    if (!dir)
        return keys;
    // Several LED devices can carry the same lock suffix. Any lit one sets the flag and none
    // clears it, so the key reads as on if at least one device is lit.
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        bool* target = nullptr;
        if (text::EndsWithText(name, "::numlock"))
            target = &keys.numLock;
        else if (text::EndsWithText(name, "::capslock"))
            target = &keys.capsLock;
        else if (text::EndsWithText(name, "::scrolllock"))
            target = &keys.scrollLock;
        if (!target)
            continue;
        // An unreadable brightness file trims to empty, which counts as off.
        const std::string value = text::Trim(ReadWhole(ledsRoot + "/" + name + "/brightness"));
        if (!value.empty() && value != "0")
            *target = true;
    }
    closedir(dir);
    return keys;
}

int TimeZoneBiasMinutes(const QTimeZone& zone, const QDateTime& at)
{
    // standardTimeOffset is in seconds east of UTC and ignores daylight saving; for UTC+1 it is
    // 3600, which gives -60.
    return -zone.standardTimeOffset(at) / 60;
}

std::string MaskSecret(std::string_view entry)
{
    // An entry with no '=' has no value to hide and is returned unchanged.
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos)
        return std::string(entry);
    // The name is upper-cased, so a match is a case-insensitive substring: "my_api_key=abc"
    // becomes "my_api_key=********".
    const std::string name = text::UpperCase(entry.substr(0, eq));
    for (const char* word : {"PASSWORD", "TOKEN", "SECRET", "KEY"}) {
        if (name.find(word) != std::string::npos)
            return std::string(entry.substr(0, eq + 1)) + "********";
    }
    return std::string(entry);
}

// Each byte is a group size. A 0 byte ends the list and means the last group repeats; CHAR_MAX or
// any byte above 0x7F means no further grouping. So "\3\3" becomes "3;0", "\3\2" becomes "3;2;0",
// and "\3\177" becomes "3".
std::string GroupingText(std::string_view grouping)
{
    std::vector<int> groups;
    bool repeats = true;
    for (const char c : grouping) {
        const unsigned char g = static_cast<unsigned char>(c);
        if (g == 0)
            break;
        if (g == CHAR_MAX || g > 0x7F) {
            repeats = false;
            break;
        }
        groups.push_back(g);
    }
    // An empty grouping string means no grouping at all.
    if (groups.empty())
        return "0";
    // The last group repeats: equal groups before it say nothing more.
    while (repeats && groups.size() >= 2 && groups.back() == groups[groups.size() - 2])
        groups.pop_back();
    std::string out;
    for (const int g : groups)
        out += (out.empty() ? "" : ";") + std::to_string(g);
    // The trailing ";0" marks that the last group repeats. It is left off when CHAR_MAX stopped
    // the list.
    if (repeats)
        out += ";0";
    return out;
}

int NegativeCurrencyFormat(int csPrecedes, int sepBySpace, int signPosn)
{
    // Any argument out of the C library's ranges gives -1, including the -1 that Locale() passes
    // for CHAR_MAX ("not specified").
    if (csPrecedes < 0 || csPrecedes > 1 || sepBySpace < 0 || sepBySpace > 2 || signPosn < 0 || signPosn > 4)
        return -1;
    // Rows: symbol before / after the amount, without and with a space; columns: the
    // sign's place (parentheses, before all, after all, before the symbol, after it).
    static const int table[2][2][5] = {
        {{4, 5, 7, 6, 7}, {15, 8, 10, 13, 10}},  // symbol after the amount
        {{0, 1, 3, 1, 2}, {14, 9, 11, 9, 12}},   // symbol before the amount
    };
    // A sepBySpace of 1 or 2 (space between symbol and value, or beside the sign) uses the same
    // column.
    return table[csPrecedes][sepBySpace == 0 ? 0 : 1][signPosn];
}

// Text between single quotes is literal and skipped, as are letters, spaces and commas.
// "dd/MM/yyyy" gives "/" and "HH:mm:ss" gives ":". A format with no such character gives an empty
// string.
std::string FormatSeparator(std::string_view format)
{
    bool quoted = false;
    for (const char c : format) {
        if (c == '\'') {
            quoted = !quoted;
            continue;
        }
        if (quoted)
            continue;
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && c != ' ' && c != ',')
            return std::string(1, c);
    }
    return {};
}

// --- The facts of this machine ---

SystemFacts LinuxSysInfo::System()
{
    SystemFacts f;
    f.computerName = OrNotAvailable(Utf8(QSysInfo::machineHostName()));
    // getpwuid can fail, for example for a uid with no passwd entry; the name then stays empty and
    // becomes kNotAvailable below.
    if (const passwd* pw = getpwuid(geteuid()))
        f.currentUser = pw->pw_name;
    f.currentUser = OrNotAvailable(f.currentUser);
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns -1 on failure, so only a positive count is shown.
    f.processors = cpus > 0 ? std::to_string(cpus) : kNotAvailable;
    std::string model = CpuModelFromCpuinfo(ReadWhole("/proc/cpuinfo"));
    // If there is no "model name" line, the Qt architecture name (for example "x86_64") stands in.
    if (model.empty())
        model = Utf8(QSysInfo::currentCpuArchitecture());
    f.processorType = OrNotAvailable(model);
    f.operatingSystem = OrNotAvailable(Utf8(QSysInfo::prettyProductName()));
    f.version = OrNotAvailable(Utf8(QSysInfo::kernelType() + " " + QSysInfo::kernelVersion()));
    utsname names{};
    // If uname fails, or the version text has no leading "#N", the build number falls back to
    // kNotAvailable.
    const int build = uname(&names) == 0 ? BuildNumberFromKernelVersion(names.version) : -1;
    f.buildNumber = build >= 0 ? std::to_string(build) : kNotAvailable;
    // These fields are fixed because Linux keeps no equivalent record.
    f.plusInstalled = false;
    f.registeredCompany = kNotAvailable;
    f.registeredOwner = kNotAvailable;
    return f;
}

AdditionalFacts LinuxSysInfo::Additional()
{
    AdditionalFacts f;
    // All three stay kNotAvailable when there is no primary screen, for example with no GUI
    // application.
    f.screenWidth = f.screenHeight = f.colorDepth = kNotAvailable;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        f.screenWidth = std::to_string(screen->size().width());
        f.screenHeight = std::to_string(screen->size().height());
        f.colorDepth = std::to_string(screen->depth());
    }
    const QLocale locale = QLocale::system();
    QString language = QLocale::languageToString(locale.language());
    // AnyTerritory means the locale names only a language, so no territory is added in
    // parentheses.
    if (locale.territory() != QLocale::AnyTerritory)
        language += " (" + QLocale::territoryToString(locale.territory()) + ")";
    f.defaultLanguage = OrNotAvailable(Utf8(language));
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDateTime now = QDateTime::currentDateTime();
    f.timezone = OrNotAvailable(Utf8(zone.displayName(QTimeZone::StandardTime, QTimeZone::LongName)));
    f.utcBiasMinutes = std::to_string(TimeZoneBiasMinutes(zone, now));
    f.windowsDirectory = kNotAvailable;
    f.systemDirectory = kNotAvailable;
    f.temporaryDirectory = OrNotAvailable(Utf8(QDir::tempPath()));
    return f;
}

MemoryStatus LinuxSysInfo::Memory()
{
    MemoryStatus m;
    const std::string meminfo = ReadWhole("/proc/meminfo");
    m.physical = PhysicalFromMeminfo(meminfo);
    m.page = PageFromMeminfo(meminfo);
    // The limit is RLIMIT_AS when it is set and smaller than the 47-bit user address space;
    // otherwise it is 2^47 bytes.
    std::uint64_t limit = kUserAddressSpace;
    rlimit rl{};
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < limit)
        limit = rl.rlim_cur;
    m.virtualSpace = VirtualFromStatus(ReadWhole("/proc/self/status"), limit);
    return m;
}

LockKeys ChooseLockKeys(const std::optional<LockKeys>& display, const std::string& ledsRoot)
{
    // A display answer wins even when every key is off. The LEDs are read only when the display
    // could not tell.
    return display ? *display : ReadLockKeys(ledsRoot);
}

// ShownOnDisplay is null off X11, and DisplayLockKeys then yields nothing, so the LED tree under
// /sys/class/leds is used.
LockKeys LinuxSysInfo::Locks() { return ChooseLockKeys(DisplayLockKeys(ShownOnDisplay()), "/sys/class/leds"); }

std::vector<std::string> LinuxSysInfo::Fonts()
{
    std::vector<std::string> out;
    for (const QString& family : QFontDatabase::families())
        out.push_back(Utf8(family));
    return out;
}

std::vector<std::string> LinuxSysInfo::Printers()
{
    // The flag is set before the query, so an empty answer is cached too and never asked again.
    if (!m_printersRead) {
        m_printersRead = true;
        for (const QString& name : QPrinterInfo::availablePrinterNames())
            m_printers.push_back(Utf8(name));
    }
    return m_printers;
}

std::vector<std::string> LinuxSysInfo::Environment()
{
    std::vector<std::string> out;
    // Each NAME=VALUE entry passes through MaskSecret before it leaves the process.
    for (const QString& entry : QProcessEnvironment::systemEnvironment().toStringList())
        out.push_back(MaskSecret(Utf8(entry)));
    return out;
}

LocaleFacts LinuxSysInfo::Locale()
{
    const QLocale loc = QLocale::system();
    const lconv* lc = std::localeconv();
    // In lconv, CHAR_MAX means "not specified". Mapping it to -1 lets number() and
    // NegativeCurrencyFormat report kNotAvailable.
    auto charValue = [](char c) { return c == CHAR_MAX ? -1 : int(c); };
    auto number = [](int v) { return v < 0 ? std::string(kNotAvailable) : std::to_string(v); };

    int positiveCurrency = -1;
    // The result is 0 for the symbol first, +1 when it follows the amount, and +2 when a space
    // separates them. A symbol after the amount with a space gives 3.
    if (lc && charValue(lc->p_cs_precedes) >= 0 && charValue(lc->p_sep_by_space) >= 0)
        positiveCurrency = (lc->p_cs_precedes ? 0 : 1) + (lc->p_sep_by_space ? 2 : 0);
    const int negativeCurrency =
        lc ? NegativeCurrencyFormat(charValue(lc->n_cs_precedes), charValue(lc->n_sep_by_space), charValue(lc->n_sign_posn))
           : -1;
    int firstWeek = -1;
#ifdef _NL_TIME_WEEK_1STWEEK
    // Only the three values handled here map to 0..2; any other value, or a system without this
    // macro, leaves firstWeek at -1 (kNotAvailable).
    switch (static_cast<unsigned char>(*nl_langinfo(_NL_TIME_WEEK_1STWEEK))) {
    case 1: firstWeek = 0; break;
    case 7: firstWeek = 1; break;
    case 4: firstWeek = 2; break;
    default: break;
    }
#endif
    const QString longTime = loc.timeFormat(QLocale::LongFormat);
    // A long time format that contains "ap" or "AP" means 12-hour time, which becomes "0" below.
    const bool twelveHour = longTime.contains("ap", Qt::CaseInsensitive);

    return {
        {"AfternoonSymbol", Utf8(loc.pmText())},
        {"CalendarType", "1"},  // Gregorian, the only calendar of the C library
        {"CurrencyDigits", number(lc ? charValue(lc->frac_digits) : -1)},
        {"CurrencyGrouping", lc ? GroupingText(lc->mon_grouping) : kNotAvailable},
        {"CurrencySymbol", Utf8(loc.currencySymbol())},
        {"DateSeparator", FormatSeparator(Utf8(loc.dateFormat(QLocale::ShortFormat)))},
        {"DecimalSeparator", Utf8(loc.decimalPoint())},
        {"Digits", kNotAvailable},
        {"FirstDayOfWeek", std::to_string(int(loc.firstDayOfWeek()) - 1)},
        {"FirstWeekOfYear", number(firstWeek)},
        {"ICurrency", number(positiveCurrency)},
        {"ListSeparator", kNotAvailable},
        {"LongDateFormat", Utf8(loc.dateFormat(QLocale::LongFormat))},
        {"MeasureSystem", loc.measurementSystem() == QLocale::ImperialUSSystem ? "1" : "0"},
        {"MonthDecimalSeparator", lc ? lc->mon_decimal_point : kNotAvailable},
        {"MorningSymbol", Utf8(loc.amText())},
        {"NegativeCurrencyFormat", number(negativeCurrency)},
        {"NegativeNumberFormat", "1"},  // numbers are always written with a leading sign
        {"NegativeSign", Utf8(loc.negativeSign())},
        {"NumericGrouping", lc ? GroupingText(lc->grouping) : kNotAvailable},
        {"PositiveSign", Utf8(loc.positiveSign())},
        {"ShortDateFormat", Utf8(loc.dateFormat(QLocale::ShortFormat))},
        {"ShortTimeFormat", Utf8(loc.timeFormat(QLocale::ShortFormat))},
        {"Thousand", Utf8(loc.groupSeparator())},
        {"ThousandSeparator", lc ? lc->mon_thousands_sep : kNotAvailable},
        {"Time", twelveHour ? "0" : "1"},
        {"TimeSeparator", FormatSeparator(Utf8(longTime))},
        {"Zero", "1"},  // decimal fractions are always written with a leading zero
    };
}

}  // namespace platform::sysinfo
