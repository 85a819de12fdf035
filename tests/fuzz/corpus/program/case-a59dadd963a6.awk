function f(a) { return a } function g(f) { x = f + 1; return x } BEGIN { y = g(1); print y }
