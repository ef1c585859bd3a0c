dov_fuzz(package_info stub)
