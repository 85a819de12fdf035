# input: words.txt words.txt
# A join: the first file's first words keyed to their second, then each
# line of the second file looked up by its first word.
NR == FNR { a[$1] = $2; next } $1 in a { n++; s += length(a[$1]) } END { print n, s }
