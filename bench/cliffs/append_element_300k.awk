# 300,000 one-byte appends to an array element.
BEGIN { for (i = 0; i < 300000; i++) A["k"] = A["k"] "x"; print length(A["k"]) }
