BEGIN { x = 1; x[1] = 2 }
BEGIN { A[1] = 1; A = 2 }
function f(a) { a[1] = 1; return a + 1 }
function g(b) { b = 1; split("x", b) }
