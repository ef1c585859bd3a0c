dov_fuzz(regtext platform)
