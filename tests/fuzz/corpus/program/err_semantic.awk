function f(a, a) { return } function f() {} BEGIN { f(1, 2, 3); g[1] = 1; g = 2; next; return 1 }
