BEGIN { while (f(A)) n++ }
function f(x) { x[1] = 1; return 0 }
