BEGIN { print (1)) }
