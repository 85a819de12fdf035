BEGIN { print ENVIRON["STARTUP_A"]; print (ENVIRON["PATH"] != "") }
