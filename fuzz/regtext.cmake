dov_fuzz(regtext platform/RegText.cpp platform/StrictNumbers.cpp platform/Text.cpp)
