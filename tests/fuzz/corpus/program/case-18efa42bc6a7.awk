BEGIN { OFS = "-" }
NR == 1 { n = gsub(/b/, "B", $2); print n, $0, NF }
NR == 2 { n = gsub(/z/, "y", $2); print n, $0 }
NR == 3 { n = gsub(/b /, ""); print n, NF, $2 }
