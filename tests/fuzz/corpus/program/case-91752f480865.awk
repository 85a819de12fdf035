BEGIN { x = \x01 }
