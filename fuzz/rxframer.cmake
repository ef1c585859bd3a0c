find_package(Qt6 REQUIRED COMPONENTS Core)
dov_fuzz(rxframer app/ReceivePath.cpp platform/Debug.cpp LIBS Qt6::Core)
