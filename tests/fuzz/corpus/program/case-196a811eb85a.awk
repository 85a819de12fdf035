BEGIN { x = 1 }}; BEGIN { y = +* }
