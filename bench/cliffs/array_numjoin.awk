# input: ids.txt ids.txt
# A join by number: the first file's lines kept as A[FNR], then looked up
# by the number in each line of the second file ($1, a numeric string).
NR == FNR { a[FNR] = $2; next } { n += length(a[$1]) } END { print n }
