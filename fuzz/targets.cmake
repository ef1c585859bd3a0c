# One line per parser of outside input.
