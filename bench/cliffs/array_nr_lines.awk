# input: words.txt
# A[NR] = $0, then a loop over 1..NR.
{ A[NR] = $0 } END { for (i = 1; i <= NR; i++) n += length(A[i]); print n }
