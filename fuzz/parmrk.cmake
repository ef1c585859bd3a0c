dov_fuzz(parmrk platform)
