dov_fuzz(parmrk platform/CommDecoder.cpp)
