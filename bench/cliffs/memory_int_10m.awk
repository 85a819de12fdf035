# Peak memory of a 10,000,000-element integer array.
BEGIN { for (i = 1; i <= 10000000; i++) A[i] = i; print length(A) }
