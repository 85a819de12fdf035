# Peak memory of a 2,000,000-element array with string keys.
BEGIN { for (i = 1; i <= 2000000; i++) A["key" i] = i; print length(A) }
