BEGIN {
    n = split("", A); print n, length(A)
    n = split("abc", A, ""); print n, A[1], A[3]
    n = split("a1b22c", A, /[0-9]+/); print n, A[1] A[2] A[3]
    n = split("abc", A, /x*/); print n, A[1]
    n = split("a.b", A, "."); print n, A[2]
    n = split("a|b|", A, "|"); print n, "[" A[3] "]"
    n = split("  x \t y\n z ", A, " "); print n, A[1] A[2] A[3]
    n = split("a:b", A, ":"); print n, A[2]
    n = split(12.5, A, "."); print n, A[1], A[2]
}
