dov_fuzz(z5_compass Z5Controls)
