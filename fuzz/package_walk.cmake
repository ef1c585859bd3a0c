dov_fuzz(package_walk stub)
