BEGIN { print (1 }
BEGIN { print (2 }
BEGIN { print (3 }
BEGIN { print (4 }
BEGIN { print (5 }
BEGIN { print (6 }
