dov_fuzz(z5_lan Z5Controls)
