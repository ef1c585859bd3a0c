find_package(Qt6 REQUIRED COMPONENTS Core Widgets)
dov_fuzz(ini platform/IniFile.cpp platform/Folders.cpp platform/LastError.cpp platform/Text.cpp
  platform/ErrorReport.cpp platform/TempFolder.cpp platform/Debug.cpp
  LIBS Qt6::Core Qt6::Widgets)
