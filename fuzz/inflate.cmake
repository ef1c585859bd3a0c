find_package(ZLIB REQUIRED)
find_package(Qt6 REQUIRED COMPONENTS Core Widgets)
dov_fuzz(inflate stub/utils/ZLibOpen.cpp LIBS ZLIB::ZLIB Qt6::Widgets)
