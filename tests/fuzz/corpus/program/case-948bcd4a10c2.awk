BEGIN { a = 12; b = 3; c = 2; n = 4; x = n++ / 2; A[1] = 9; $0 = "8 6"
print a / b / c, x, n, A[1] / 3, $1 / 2, (a) / 4 }
