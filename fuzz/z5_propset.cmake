find_package(Qt6 REQUIRED COMPONENTS Core Network Widgets)
dov_fuzz(z5_propset Z5Controls/RemoteProperties.cpp Z5Controls/ConNode.cpp Z5Controls/BasicConExchange.cpp
         Z5Controls/CommaText.cpp platform/CommaText.cpp Z5Controls/Z5Errors.cpp
         components/RegistryCtrl.cpp components/Timers.cpp
         platform/Debug.cpp platform/ErrorReport.cpp platform/TempFolder.cpp platform/DateTime.cpp platform/StrictNumbers.cpp
         platform/NumberFormat.cpp platform/Text.cpp platform/Folders.cpp platform/RegistryStore.cpp
         platform/RegText.cpp platform/SysError.cpp
         LIBS Qt6::Core Qt6::Network Qt6::Widgets)
set_target_properties(fuzz_z5_propset PROPERTIES AUTOMOC ON AUTOGEN_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/autogen/z5_propset)
