# input: sorted10k.txt
# The textbook recursive quicksort (first element as pivot) of 10,000
# numbers already in order: recursion as deep as the input is long.
function qsort(A, left, right,   i, last, t) {
    if (left >= right) return
    last = left
    for (i = left + 1; i <= right; i++)
        if (A[i] < A[left]) { t = A[++last]; A[last] = A[i]; A[i] = t }
    t = A[left]; A[left] = A[last]; A[last] = t
    qsort(A, left, last - 1)
    qsort(A, last + 1, right)
}
{ A[NR] = $1 + 0 }
END { qsort(A, 1, NR); print A[1], A[NR] }
