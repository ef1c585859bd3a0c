dov_fuzz(z5_propset Z5Controls)
