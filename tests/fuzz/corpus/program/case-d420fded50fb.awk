{ x = 1
BEGIN { y = 2 }
