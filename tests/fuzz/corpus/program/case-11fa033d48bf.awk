BEGIN { print ("echo hi" | getline x); print "x" | "cat" }
