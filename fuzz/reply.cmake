dov_fuzz(reply app/AltimeterProcessor.cpp platform/StrictNumbers.cpp platform/Text.cpp fuzz/support/FixedNumberFormat.cpp)
