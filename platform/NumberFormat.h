#pragma once
// The user's decimal separator, read once at start-up from the locale (LC_ALL,
// LC_NUMERIC, LANG); tests set it directly.
namespace platform {

class NumberFormat {
public:
    static char DecimalSeparator();
    static void SetDecimalSeparator(char separator);
    // Reads the system locale; called once by each program's entry.
    static void InitFromSystemLocale();
};

}  // namespace platform
