find_package(Qt6 REQUIRED COMPONENTS Core Network Widgets)
dov_fuzz(z5_framing Z5Controls/SocketPacketProcessor.cpp Z5Controls/Connection.cpp Z5Controls/Z5Errors.cpp
         platform/Debug.cpp platform/ErrorReport.cpp
         LIBS Qt6::Core Qt6::Network Qt6::Widgets)
set_target_properties(fuzz_z5_framing PROPERTIES AUTOMOC ON AUTOGEN_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/autogen/z5_framing)
