dov_fuzz(reply app)
