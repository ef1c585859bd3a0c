dov_fuzz(regtext platform/RegText.cpp platform/Text.cpp)
