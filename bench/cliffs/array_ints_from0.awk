# 1,000,000 integer keys from 0 (a table, not the vector of keys from 1),
# each looked up, then listed.
BEGIN { for (i = 0; i < 1000000; i++) A[i] = i; for (i = 0; i < 1000000; i++) s += A[i]
        for (k in A) n++; print s, n }
