dov_fuzz(ini platform)
