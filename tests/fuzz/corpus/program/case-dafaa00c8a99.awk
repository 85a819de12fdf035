function f(a b) { }
