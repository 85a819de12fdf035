BEGIN { x = sprintf("%%%F", 1) }
