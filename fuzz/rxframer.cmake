dov_fuzz(rxframer app)
