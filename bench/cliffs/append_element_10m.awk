# 10,000,000 one-byte appends to an array element.
BEGIN { for (i = 0; i < 10000000; i++) A["k"] = A["k"] "x"; print length(A["k"]) }
