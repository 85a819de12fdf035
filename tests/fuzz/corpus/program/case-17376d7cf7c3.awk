function f(a, b, c) { c = a + b; return c "|" length(b) } BEGIN { print f(1); print f(1, 2) }
