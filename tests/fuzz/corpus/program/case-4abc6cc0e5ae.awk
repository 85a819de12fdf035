function f(a, b) { return length(a) + length(b) }
BEGIN { f(1, B); B[1] = 2 }
