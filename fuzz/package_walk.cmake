find_package(ZLIB REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
dov_fuzz(package_walk stub/UnPack.cpp stub/UnPackRecord.cpp stub/PackX.cpp stub/utils/PackToken.cpp stub/utils/SLangId.cpp
         stub/utils/Files.cpp stub/utils/ZLibOpen.cpp
         stub/utils/UtilsRegIni.cpp stub/utils/UtilsText.cpp stub/utils/UtilsPaths.cpp stub/utils/UtilsPump.cpp
         stub/utils/UtilsVersion.cpp stub/utils/Win64.cpp stub/utils/KDebug.cpp stub/utils/SUB.cpp
         platform/IniFile.cpp platform/Folders.cpp platform/LastError.cpp platform/Text.cpp platform/DateTime.cpp
         platform/RegistryStore.cpp platform/RegText.cpp platform/Process.cpp platform/WindowLink.cpp
         platform/WindowLinkWire.cpp platform/Debug.cpp platform/SysError.cpp platform/NumberFormat.cpp
         platform/StrictNumbers.cpp platform/ErrorReport.cpp platform/TempFolder.cpp
         LIBS ZLIB::ZLIB Qt6::Core Qt6::Gui Qt6::Widgets)
