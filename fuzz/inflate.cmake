dov_fuzz(inflate stub_utils)
