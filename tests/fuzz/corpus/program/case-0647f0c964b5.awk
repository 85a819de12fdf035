BEGIN { A[i, j] = 1; if ((i, j) in A) delete A[i, j]; delete A; x = A[k]++ }
