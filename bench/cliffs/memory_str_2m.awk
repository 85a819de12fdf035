# Peak memory of a 2,000,000-element array of strings.
BEGIN { for (i = 1; i <= 2000000; i++) A[i] = "value" i; print length(A) }
