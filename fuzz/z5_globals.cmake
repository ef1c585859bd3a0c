dov_fuzz(z5_globals Z5Controls)
