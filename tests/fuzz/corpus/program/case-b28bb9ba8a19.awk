BEGIN { f = 1 }
function f(x) { return x }
