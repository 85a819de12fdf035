function f(x) { return length(x) } function g(x) { return length(x) } function h(x) { return length(x) }
BEGIN { A[1]; A[2]; print f(A), f(A), g("abc"), h() }
