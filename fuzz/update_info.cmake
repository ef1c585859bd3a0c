dov_fuzz(update_info stub)
