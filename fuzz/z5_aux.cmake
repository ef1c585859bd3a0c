dov_fuzz(z5_aux Z5Controls)
