BEGIN { t = srand(); print (t > 1700000000) }
