dov_fuzz(z5_lan Z5Controls/LanProcessor.cpp Z5Controls/SonarProcessor.cpp components/GenFun.cpp)
