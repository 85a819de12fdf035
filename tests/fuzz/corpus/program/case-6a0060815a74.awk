function first(A, k) { for (k in A) return k } BEGIN { X["only"] = 1; print first(X); print first(X) }
