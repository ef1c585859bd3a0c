dov_fuzz(z5_ghost Z5Controls)
