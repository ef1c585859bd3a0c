find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
find_package(CURL REQUIRED)
dov_fuzz(update_info stub/StubUtilSettings.cpp stub/StubAU.cpp stub/StubOptions.cpp stub/StubGlob.cpp stub/KProgBar.cpp
         stub/InetHTTP.cpp stub/HttpRequest.cpp stub/CommUtils.cpp
         stub/utils/UtilsRegIni.cpp stub/utils/UtilsText.cpp stub/utils/UtilsPaths.cpp stub/utils/UtilsPump.cpp
         stub/utils/UtilsVersion.cpp stub/utils/Win64.cpp stub/utils/KDebug.cpp stub/utils/SUB.cpp
         stub/utils/Files.cpp
         platform/IniFile.cpp platform/Folders.cpp platform/LastError.cpp platform/Text.cpp platform/DateTime.cpp
         platform/RegistryStore.cpp platform/RegText.cpp platform/Process.cpp platform/WindowLink.cpp
         platform/WindowLinkWire.cpp platform/Debug.cpp platform/SysError.cpp platform/NumberFormat.cpp
         platform/StrictNumbers.cpp platform/ErrorReport.cpp platform/TempFolder.cpp platform/NetworkState.cpp
         LIBS Qt6::Core Qt6::Gui Qt6::Widgets CURL::libcurl)
