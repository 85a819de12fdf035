BEGIN { g(1,
    x)
  x = 1 }
function g(a, b) { b[1] = 1 }
