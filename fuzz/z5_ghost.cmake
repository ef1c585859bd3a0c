find_package(Qt6 REQUIRED COMPONENTS Core Network Widgets)
dov_fuzz(z5_ghost Z5Controls/GhostHead.cpp Z5Controls/LanProcessor.cpp Z5Controls/SonarProcessor.cpp
         Z5Controls/Z5Errors.cpp components/GenFun.cpp platform/Debug.cpp platform/ErrorReport.cpp
         LIBS Qt6::Core Qt6::Network Qt6::Widgets)
set_target_properties(fuzz_z5_ghost PROPERTIES AUTOMOC ON AUTOGEN_BUILD_DIR ${CMAKE_CURRENT_BINARY_DIR}/autogen/z5_ghost)
