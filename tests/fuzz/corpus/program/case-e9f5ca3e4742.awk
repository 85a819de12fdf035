function fill(a, n) { a[n] = n } function f(loc) { fill(loc, 1); fill(loc, 2); return length(loc) } BEGIN { print f() }
