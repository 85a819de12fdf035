{ $100000 = "z"; print NF; print length($0); print "[" $99999 "]" $100000 }
