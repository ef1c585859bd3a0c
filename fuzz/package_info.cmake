find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
dov_fuzz(package_info stub/PackX.cpp stub/utils/PackToken.cpp stub/utils/SLangId.cpp stub/utils/SUB.cpp
         stub/utils/UtilsText.cpp stub/utils/KDebug.cpp stub/utils/UtilsPaths.cpp stub/utils/UtilsPump.cpp
         platform/Text.cpp platform/DateTime.cpp platform/NumberFormat.cpp platform/StrictNumbers.cpp
         platform/Process.cpp platform/WindowLink.cpp platform/WindowLinkWire.cpp platform/Debug.cpp
         platform/SysError.cpp platform/ErrorReport.cpp platform/TempFolder.cpp platform/LastError.cpp
         platform/Folders.cpp
         LIBS Qt6::Core Qt6::Gui Qt6::Widgets)
