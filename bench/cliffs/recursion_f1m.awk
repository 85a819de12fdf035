# One-parameter recursion a million levels deep.
function f(n) { return n ? 1 + f(n - 1) : 0 }
BEGIN { print f(1000000) }
