BEGIN { print ("aa" ~ /^a{2}$/) }
