#pragma once
// The registry component of the maker's application family: first-run import of the
// program's default settings, the local address under "Locations", the family's current
// application, and saving and restoring a window's placement.
#include "components/Events.h"
#include "components/RegistryCtrl.h"

#include <functional>
#include <string>

class QWidget;

class TRegistryCtrlZ5 : public TRegistryCtrl {
    Q_OBJECT
public:
    explicit TRegistryCtrlZ5(QObject* parent = nullptr);

    // Call once RegPath and RegRoot are set, before the owner loads its settings: imports the
    // program's defaults when RegPath does not exist yet, then writes the local address.
    // Never raises; a failed write is a debug line.
    void Loaded();
    bool RegPathExists();
    // Imports the program's .reg file: beside the executable, else in the installed data
    // folder (<exe folder>/../share/Dovrane/); when there is none, the built-in "Z5Registry"
    // resource is written beside the executable and imported, or imported straight from
    // memory when that folder cannot be written.
    void InstallDefaults();
    void WriteLocalLocation();
    void WriteLocation(const std::string& Name, const std::string& Value);

    std::string CurrentApp();
    // Writes Value as "CurrentApp" when its key exists under "Apps"; fires OnChangeApp always.
    void SetCurrentApp(const std::string& Value);
    bool AppExists(const std::string& AppName);
    TNotifyEvent OnChangeApp;

    // Window state and normal placement under "Apps\<AppName>".
    void SaveFormPlacement(QWidget* Form, const std::string& AppName);
    void RestoreFormPlacement(QWidget* Form, const std::string& AppName);
    // The icon file given by the root value "Icon" at the last restore; empty when unusable.
    const std::string& IconFile() const { return m_iconFile; }

private:
    std::string m_iconFile;
};

namespace RegistryCtrlZ5 {

// Imports a .reg file into the registry (the registry editor's silent import). A file that
// cannot be read or is no registry text is reported to the operator as
// "Execute REGEDIT.EXE /S "<file>" failed, Error : <reason>"; false then.
bool ImportRegFile(const std::string& FileName);

// The program's own executable (/proc/self/exe); tests replace it (empty restores it).
std::string ExecutablePath();
void SetExecutablePathSource(std::function<std::string()> source);

}  // namespace RegistryCtrlZ5
