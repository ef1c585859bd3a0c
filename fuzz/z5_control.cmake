dov_fuzz(z5_control Z5Controls)
