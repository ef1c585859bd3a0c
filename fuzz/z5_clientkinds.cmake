dov_fuzz(z5_clientkinds Z5Controls)
