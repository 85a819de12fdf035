function g(a) { a[1] = 1 }
BEGIN { x = 1; g(x) }
