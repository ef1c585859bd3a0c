dov_fuzz(z5_framing Z5Controls)
