BEGIN { n = split("a b c", A); A[4] = "d"; print n, length(A), A[2], A[4] }
