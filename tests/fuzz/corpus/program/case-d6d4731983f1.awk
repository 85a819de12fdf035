BEGIN {
    n = split("a|b|c", A, "|"); print n, A[1], A[3]
    n = split("xabyabz", A, "ab"); print n, A[2]
    n = split("  p  q r ", A, " "); print n, A[1], A[3]
    n = split("abc", A, ""); print n, A[2]
    n = split("1.2.3", A, "."); print n, A[2]
}
