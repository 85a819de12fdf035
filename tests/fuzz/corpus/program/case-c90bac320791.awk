function g(g) { }
