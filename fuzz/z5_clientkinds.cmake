find_package(Qt6 REQUIRED COMPONENTS Core Network Widgets)
dov_fuzz(z5_clientkinds
         Z5Controls/ConClientSocket.cpp Z5Controls/ConExchangeServerSocket.cpp Z5Controls/ConExchange.cpp
         Z5Controls/RemoteConExchange.cpp Z5Controls/RemoteClientSocket.cpp Z5Controls/RemoteProperties.cpp
         Z5Controls/BasicServerSocket.cpp Z5Controls/BasicClientSocket.cpp Z5Controls/PacketSocket.cpp
         Z5Controls/BasicConExchange.cpp Z5Controls/ConNode.cpp Z5Controls/ConSocketProcessor.cpp
         Z5Controls/SocketPacketProcessor.cpp Z5Controls/Connection.cpp Z5Controls/SocketEvents.cpp
         Z5Controls/CommaText.cpp platform/CommaText.cpp Z5Controls/Z5Errors.cpp
         Z5Controls/SonarGhostClientSocket.cpp Z5Controls/GhostHead.cpp Z5Controls/LanProcessor.cpp
         Z5Controls/SonarProcessor.cpp components/GenFun.cpp
         components/SockUtils.cpp components/Timers.cpp components/RegistryCtrl.cpp
         platform/Folders.cpp platform/RegistryStore.cpp platform/RegText.cpp platform/SysError.cpp
         platform/Debug.cpp platform/ErrorReport.cpp platform/TempFolder.cpp platform/Text.cpp platform/NumberFormat.cpp
         platform/StrictNumbers.cpp platform/DateTime.cpp
         LIBS Qt6::Core Qt6::Network Qt6::Widgets)
set_target_properties(fuzz_z5_clientkinds PROPERTIES AUTOMOC ON
                      AUTOGEN_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/autogen/z5_clientkinds)
