find_package(Qt6 REQUIRED COMPONENTS Core)
dov_fuzz(z5_aux Z5Controls/AuxProcessor.cpp Z5Controls/CommaText.cpp platform/CommaText.cpp platform/StrictNumbers.cpp
         platform/NumberFormat.cpp platform/Text.cpp LIBS Qt6::Core)
