dov_fuzz(ini platform/IniFile.cpp platform/Folders.cpp platform/LastError.cpp platform/Text.cpp)
